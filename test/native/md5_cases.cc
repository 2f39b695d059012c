// libmd's MD5 of the random cases of a seed (md5_cases.h): md5_cases SEED COUNT prints one line
// a case, "OFFSET LENGTH DIGEST", the digest in 32 lowercase hexadecimal digits, as the
// loader's test programs print their own.
#include <md5.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "md5_cases.h"

int main(int argc, char **argv)
{
  char *end1, *end2;
  unsigned long const seed = argc == 3 ? strtoul(argv[1], &end1, 0) : 0;
  unsigned long const count = argc == 3 ? strtoul(argv[2], &end2, 0) : 0;
  if (argc != 3 || *end1 || *end2 || !*argv[1] || !*argv[2] || seed > 0xffffffff)
    {
      fprintf(stderr, "usage: md5_cases SEED COUNT\n");
      return 2;
    }
  std::vector<uint8_t> buffer(Md5_cases::Buffer_size);
  Md5_cases::fill(buffer.data(), seed);
  Md5_cases::Generator cases(seed);
  for (unsigned long n = 0; n < count; ++n)
    {
      Md5_cases::Case const c = cases.next();
      MD5_CTX ctx;
      MD5Init(&ctx);
      MD5Update(&ctx, buffer.data() + c.offset, c.length);
      unsigned char d[MD5_DIGEST_LENGTH];
      MD5Final(d, &ctx);
      printf("%u %u ", c.offset, c.length);
      for (unsigned char b : d)
        printf("%02x", b);
      printf("\n");
    }
  return 0;
}
