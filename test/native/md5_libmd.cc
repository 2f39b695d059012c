// Prints libmd's MD5 digest of each file named, one line of 32 lowercase hexadecimal digits a
// file, in the order given; exits 1 with a message when a file cannot be read.
#include <md5.h>
#include <stdio.h>

int main(int argc, char **argv)
{
  for (int a = 1; a < argc; ++a)
    {
      FILE *f = fopen(argv[a], "rb");
      if (!f)
        {
          perror(argv[a]);
          return 1;
        }
      MD5_CTX ctx;
      MD5Init(&ctx);
      unsigned char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof(buf), f));)
        MD5Update(&ctx, buf, n);
      bool const failed = ferror(f);
      fclose(f);
      if (failed)
        {
          fprintf(stderr, "%s: read error\n", argv[a]);
          return 1;
        }
      unsigned char d[MD5_DIGEST_LENGTH];
      MD5Final(d, &ctx);
      for (unsigned char b : d)
        printf("%02x", b);
      printf("\n");
    }
  return 0;
}
