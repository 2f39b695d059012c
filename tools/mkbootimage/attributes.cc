/*
 * Creates the attributes of a new boot image and converts attribute lists to and from their byte
 * block. The block is a magic, then entries made of a tag, two length bytes, the key and the
 * value, then an end byte. encode_attributes() keeps the order it is given, so sorting is up to
 * whoever builds the list. decode_attributes() checks each length against the block size before it
 * reads the text, and failures come back as errors in the Result.
 */
#include "attributes.h"
#include "hex.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "boot_image.h"

namespace Mkbootimage {

namespace {

// SOURCE_DATE_EPOCH replaces the clock, which makes the dates repeatable. strtoull accepts a minus
// sign and an empty string without reporting an error, so both are tested for separately; errno is
// cleared first because a successful call leaves an old value in place.
Result<time_t> creation_time()
{
  char const *epoch = getenv("SOURCE_DATE_EPOCH");
  if (!epoch)
    return time(nullptr);
  char *end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(epoch, &end, 10);
  if (!*epoch || *end || errno || epoch[0] == '-' || v > (unsigned long long)INT64_MAX
      || time_t(v) < 0)
    return error("SOURCE_DATE_EPOCH",
                 std::string("'") + epoch + "' is not a number of seconds since 1970-01-01");
  return time_t(v);
}

std::string host_name()
{
  // The zeroed buffer and the length one short of its size keep the name terminated even if
  // gethostname cuts it off.
  char b[256] = {};
  if (gethostname(b, sizeof(b) - 1) != 0 || !b[0])
    return "unknown";
  return b;
}

// Tries the password database for the effective user, then the environment, and ends with the
// number, such as "uid 1000", so the result is never empty.
std::string user_name()
{
  if (struct passwd *pw = getpwuid(geteuid()))
    if (pw->pw_name && pw->pw_name[0])
      return pw->pw_name;
  for (char const *var : { "USER", "LOGNAME" })
    if (char const *v = getenv(var))
      if (*v)
        return v;
  return "uid " + std::to_string(geteuid());
}

} // namespace

Result<std::vector<Attribute>> fresh_image_attributes(std::string const &manifest_name,
                                                      uint64_t load_addr, uint64_t ram_base,
                                                      std::string const &platform)
{
  Result<time_t> t = creation_time();
  if (!t)
    return t.error();
  struct tm tm;
  char date[32];
  // The time is formatted in UTC, as the Z says: 0 seconds gives 1970-01-01T00:00:00Z.
  if (!gmtime_r(&*t, &tm) || !strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%SZ", &tm))
    return error("SOURCE_DATE_EPOCH", "the date is out of range");
  std::string const host = host_name();
  std::string const user = user_name();

  // Sorted by key; a fresh image's modification is its creation.
  return std::vector<Attribute>{
    { "nqi:PT", platform },
    { "nqi:creation-date", date },
    { "nqi:creation-host", host },
    { "nqi:creation-name", manifest_name },
    { "nqi:creation-user", user },
    { "nqi:info-url", "" },
    { "nqi:loadaddr", hex(load_addr) },
    { "nqi:modification-date", date },
    { "nqi:modification-host", host },
    { "nqi:modification-name", manifest_name },
    { "nqi:modification-user", user },
    { "nqi:rambase", hex(ram_base) },
    { "nqi:uefi", "no" },
  };
}

Result<std::vector<uint8_t>> encode_attributes(std::vector<Attribute> const &attrs)
{
  std::vector<uint8_t> b(Attr_block_magic, Attr_block_magic + Attr_block_magic_size);
  for (Attribute const &a : attrs)
    {
      // Each length is stored in a single byte, so a longer text would be cut to a wrong length.
      // The pair "nqi:uefi" and "no" takes 13 bytes: the tag, 8, 2 and ten characters.
      if (a.key.size() > Attr_max_length || a.value.size() > Attr_max_length)
        return error(a.key, "attribute longer than 255 bytes: '" + a.value + "'");
      b.push_back(Attr_entry_tag);
      b.push_back(uint8_t(a.key.size()));
      b.push_back(uint8_t(a.value.size()));
      b.insert(b.end(), a.key.begin(), a.key.end());
      b.insert(b.end(), a.value.begin(), a.value.end());
    }
  b.push_back(Attr_block_end);
  return b;
}

Result<std::vector<Attribute>> decode_attributes(uint8_t const *b, size_t size)
{
  if (size < Attr_block_magic_size || memcmp(b, Attr_block_magic, Attr_block_magic_size) != 0)
    return error("", "attribute block does not start with \"ATTR\"");
  std::vector<Attribute> attrs;
  size_t p = Attr_block_magic_size;
  for (;;)
    {
      // Reaching the size without an end byte is an error, while bytes after the end byte are
      // ignored.
      if (p >= size)
        return error("", "attribute block has no end byte");
      if (b[p] == Attr_block_end)
        break;
      if (b[p] != Attr_entry_tag)
        return error("", "attribute block entry at +" + hex(p) + " starts with " + hex(b[p])
                             + ", not 0x80");
      // The first test ensures that both length bytes exist before the second reads them.
      // Subtracting from size avoids an overflowing sum: with 13 bytes left and lengths 8 and 2,
      // the 10 after the head just suffice.
      if (size - p < Attr_entry_head_size || size - p - Attr_entry_head_size < b[p + 1] + b[p + 2])
        return error("", "attribute block entry at +" + hex(p) + " runs past the end");
      char const *k = reinterpret_cast<char const *>(b + p + Attr_entry_head_size);
      attrs.push_back({ std::string(k, b[p + 1]), std::string(k + b[p + 1], b[p + 2]) });
      // A key shorter than the prefix also compares unequal and is refused.
      if (attrs.back().key.compare(0, 4, Attr_key_prefix) != 0)
        return error("", "attribute key '" + shown(attrs.back().key)
                             + "' does not begin with \"nqi:\"");
      p += Attr_entry_head_size + b[p + 1] + b[p + 2];
    }
  return attrs;
}

} // namespace Mkbootimage
