#include "module_digests.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "boot_modules.h"
#include "md5_digest.h"
#include "panic.h"

namespace {

int hex_value(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The digest that `s` spells as exactly 32 hexadecimal digits (the image tool writes lower
// case; upper case means the same digest); false for any other string. Reads no further than
// the first character that is not a digit, so never past the string's end.
bool parse_digest(char const *s, uint8_t digest[Md5_digest_size])
{
  for (unsigned n = 0; n < 2 * Md5_digest_size; ++n)
    {
      int const v = hex_value(s[n]);
      if (v < 0)
        return false;
      if (n & 1)
        digest[n / 2] = static_cast<uint8_t>(digest[n / 2] << 4 | v);
      else
        digest[n / 2] = static_cast<uint8_t>(v);
    }
  return !s[2 * Md5_digest_size];
}

} // namespace

void verify_module_digests()
{
  // The start-up step checked every string of the table: inside the image and terminated.
  for (Mod_info const *mi = module_infos; mi != mod_end_iter(); ++mi)
    {
      unsigned const index = mi - module_infos;
      char const *name = reinterpret_cast<char const *>(static_cast<unsigned long>(mi->name));
      char const *recorded
          = reinterpret_cast<char const *>(static_cast<unsigned long>(mi->md5sum_compr));
      uint8_t want[Md5_digest_size];
      if (!parse_digest(recorded, want))
        panic("Module %u (%s): MD5 digest '%.40s' is not 32 hexadecimal digits", index, name,
              recorded);

      uint8_t have[Md5_digest_size];
      md5(reinterpret_cast<void const *>(static_cast<unsigned long>(mi->start)), mi->size, have);
      if (memcmp(have, want, sizeof(have)))
        {
          static char const digits[] = "0123456789abcdef";
          char hex[2 * Md5_digest_size + 1];
          for (unsigned n = 0; n < Md5_digest_size; ++n)
            {
              hex[2 * n] = digits[have[n] >> 4];
              hex[2 * n + 1] = digits[have[n] & 15];
            }
          hex[2 * Md5_digest_size] = 0;
          panic("Module %u (%s): MD5 digest %s of its contents does not match the recorded %s",
                index, name, hex, recorded);
        }
    }
  unsigned const count = mod_header->num_mods;
  printf("  Verified the MD5 digests of %u module%s\n", count, count == 1 ? "" : "s");
}
