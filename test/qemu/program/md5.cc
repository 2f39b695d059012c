// The loader's MD5 on the real CPU with alignment checking on, against libmd: the random cases
// of the seed NQ_MD5_SEED (test/native/md5_cases.h), NQ_MD5_CASES of them, each printed as
// "OFFSET LENGTH DIGEST"; md5-check.sh compares the lines with libmd's digests of the same
// cases. Every alignment of a case's start occurs, so an unaligned word load stops the CPU.
#include <stdint.h>
#include <stdio.h>

#include "board_console.h"
#include "cpu.h"
#include "md5_cases.h"
#include "md5_digest.h"

static uint8_t buffer[Md5_cases::Buffer_size];

int main()
{
  board_console_start();
  Md5_cases::fill(buffer, NQ_MD5_SEED);
  Md5_cases::Generator cases(NQ_MD5_SEED);
  static char const digits[] = "0123456789abcdef";
  for (unsigned n = 0; n < NQ_MD5_CASES; ++n)
    {
      Md5_cases::Case const c = cases.next();
      uint8_t d[Md5_digest_size];
      md5(buffer + c.offset, c.length, d);
      char hex[2 * Md5_digest_size + 1];
      for (unsigned i = 0; i < Md5_digest_size; ++i)
        {
          hex[2 * i] = digits[d[i] >> 4];
          hex[2 * i + 1] = digits[d[i] & 15];
        }
      hex[2 * Md5_digest_size] = 0;
      printf("%u %u %s\n", static_cast<unsigned>(c.offset), static_cast<unsigned>(c.length), hex);
    }
  Cpu::smc(Psci_system_off);
  return 0;
}
