#pragma once

// Random cases for checking the loader's MD5 against libmd, all derived from one seed: a
// buffer of pseudo-random bytes and (offset, length) pairs inside it. The board's test program
// (test/qemu/program/md5.cc), the host test and the native helper that digests the cases with
// libmd (md5_cases.cc) make the same ones from this header.

#include <stdint.h>

namespace Md5_cases {

enum : uint32_t
{
  Buffer_size = 72 * 1024, // the bytes every case lies in
};

// xorshift32: small, and the same sequence on every machine.
class Random
{
public:
  explicit Random(uint32_t seed) : _s(seed ? seed : 1) {}

  uint32_t next()
  {
    _s ^= _s << 13;
    _s ^= _s >> 17;
    _s ^= _s << 5;
    return _s;
  }

private:
  uint32_t _s;
};

// The buffer's Buffer_size bytes.
inline void fill(uint8_t *buffer, uint32_t seed)
{
  Random r(seed);
  for (uint32_t n = 0; n < Buffer_size; ++n)
    buffer[n] = static_cast<uint8_t>(r.next() >> 24);
}

struct Case
{
  uint32_t offset, length;
};

// The cases, one after the other: half of them short (under 200 bytes: the one or two blocks
// of padding, at every length around the block boundaries), three in eight under 4200 bytes,
// one in eight up to 64 KiB; each at any offset where it fits in the buffer, so at every
// alignment.
class Generator
{
public:
  explicit Generator(uint32_t seed) : _r(seed ^ 0x9e3779b9) {}

  Case next()
  {
    uint32_t const kind = _r.next() % 8;
    uint32_t const limit = kind < 4 ? 200 : kind < 7 ? 4200 : 65537;
    uint32_t const length = _r.next() % limit;
    return { _r.next() % (Buffer_size - length + 1), length };
  }

private:
  Random _r;
};

} // namespace Md5_cases
