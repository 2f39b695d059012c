#pragma once

// MD5 digests as the module records carry them: 32 lowercase hexadecimal digits.

#include <md5.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

namespace Mkbootimage {

inline std::string md5_hex(uint8_t const *data, size_t size)
{
  char b[MD5_DIGEST_STRING_LENGTH];
  MD5Data(data, size, b);
  return b;
}

} // namespace Mkbootimage
