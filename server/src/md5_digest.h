#pragma once

#include <stddef.h>
#include <stdint.h>

enum : unsigned
{
  Md5_digest_size = 16,
};

// The MD5 message digest (RFC 1321) of the `size` bytes at `data` into `digest`. The bytes
// may lie at any address: only word-aligned data is read a word at a time.
void md5(void const *data, size_t size, uint8_t digest[Md5_digest_size]);
