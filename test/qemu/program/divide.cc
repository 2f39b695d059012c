// The loader's 64-bit division (server/src/ARCH-arm/target/uldivmod.S) on the real CPU: its
// 32-bit paths (a power of two, the 32-bit division), its bit-by-bit path for wider values,
// divisors at and above 2^63 among them, and division by zero. The numbers are printed with
// shifts only, so the printing does not divide.
#include <stdio.h>

#include "board_console.h"
#include "cpu.h"
#include "libc_support.h"

struct Case
{
  unsigned long long n, d;
};

// Volatile, so the compiler cannot divide them itself.
static Case volatile const cases[] = { { 0x0ULL, 0x1ULL },
                                       { 0x1ULL, 0x1ULL },
                                       { 0x7ULL, 0x3ULL },
                                       { 0x64ULL, 0x1ULL },
                                       { 0xbc614eULL, 0xaULL },
                                       { 0xffffffffULL, 0xaULL },
                                       { 0xffffffffULL, 0x10ULL },
                                       { 0xffffffffULL, 0x80000000ULL },
                                       { 0xfffffffeULL, 0xffffffffULL },
                                       { 0x123456789abcdef0ULL, 0xaULL },
                                       { 0x123456789abcdef0ULL, 0x10ULL },
                                       { 0xffffffffffffffffULL, 0x3ULL },
                                       { 0xffffffffffffffffULL, 0xffffffffULL },
                                       { 0xffffffffffffffffULL, 0x100000000ULL },
                                       { 0x5ULL, 0x100000000ULL },
                                       // A 32-bit dividend, a divisor whose high word is set
                                       // and whose low word is not zero.
                                       { 0x5ULL, 0x100000001ULL },
                                       { 0xffffffffULL, 0x1ffffffffULL },
                                       { 0xfedcba9876543210ULL, 0x8000000000000001ULL },
                                       { 0x8000000000000000ULL, 0x8000000000000000ULL },
                                       { 0xffffffffffffffffULL, 0xfffffffffffffffeULL },
                                       { 0x9223372036854775ULL, 0x3b9aca07ULL },
                                       { 0x100000000ULL, 0x2ULL },
                                       // By zero, as the library's division: all ones but
                                       // for 0 / 0, remainder 0.
                                       { 0x0ULL, 0x0ULL },
                                       { 0x5ULL, 0x0ULL },
                                       { 0x123456789ULL, 0x0ULL } };

static void put_hex(unsigned long long v)
{
  char s[17];
  for (int i = 15; i >= 0; --i, v >>= 4)
    s[i] = "0123456789abcdef"[v & 15];
  s[16] = 0;
  fputs(s, stdout);
}

int main()
{
  board_console_start();
  for (Case volatile const &c : cases)
    {
      unsigned long long const n = c.n, d = c.d;
      put_hex(n);
      fputs(" / ", stdout);
      put_hex(d);
      fputs(" = ", stdout);
      put_hex(n / d);
      fputs(" rem ", stdout);
      put_hex(n % d);
      fputs("\n", stdout);
    }
  Cpu::smc(Psci_system_off);
  return 0;
}
