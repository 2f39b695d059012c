#include "md5_digest.h"

#include <string.h>

// Aligned blocks are read as native words, which must then be little-endian as MD5's are.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "MD5 words are little-endian");

namespace {

// The additive constants: floor(2^32 * |sin(n)|) for n = 1 to 64, n in radians.
uint32_t const Sines[64] = {
  0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
  0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
  0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
  0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
  0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
  0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
  0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
  0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

enum : unsigned
{
  Block_size = 64,
  Length_size = 8, // the message's length in bits ends the last block
};

inline uint32_t rotl(uint32_t v, unsigned s)
{
  return v << s | v >> (32 - s);
}

// The four rounds' functions. f and g pick bits (f: y where x is set, else z; g: x where z is
// set, else y), written with one operation fewer than as ands and ors.
inline uint32_t f(uint32_t x, uint32_t y, uint32_t z)
{
  return z ^ (x & (y ^ z));
}
inline uint32_t g(uint32_t x, uint32_t y, uint32_t z)
{
  return y ^ (z & (x ^ y));
}
inline uint32_t h(uint32_t x, uint32_t y, uint32_t z)
{
  return x ^ y ^ z;
}
inline uint32_t i(uint32_t x, uint32_t y, uint32_t z)
{
  return y ^ (x | ~z);
}

// The working words of one block. Each operation computes a new word from all four and the
// next operation sees them turned by one: (a, b, c, d) becomes (d, new, b, c).
struct Words
{
  uint32_t a, b, c, d;

  void turn(uint32_t fn, uint32_t word, uint32_t constant, unsigned s)
  {
    uint32_t const n = b + rotl(a + fn + word + constant, s);
    a = d;
    d = c;
    c = b;
    b = n;
  }
};

// Each round's four shifts, one operation after the other; each round takes the message words
// in its own order (the loops below).
uint8_t const Shifts[4][4] = {
  { 7, 12, 17, 22 },
  { 5, 9, 14, 20 },
  { 4, 11, 16, 23 },
  { 6, 10, 15, 21 },
};

// One 64-byte block into the state. With the MMU off the board faults on an unaligned word
// load, so a block off a word boundary is first put together a byte at a time.
void block(uint32_t state[4], uint8_t const *p)
{
  uint32_t words[16];
  uint32_t const *x = reinterpret_cast<uint32_t const *>(p);
  if (reinterpret_cast<uintptr_t>(p) & 3)
    {
      for (unsigned w = 0; w < 16; ++w, p += 4)
        words[w] = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
      x = words;
    }

  Words w = { state[0], state[1], state[2], state[3] };
  uint32_t const *t = Sines;
  for (unsigned n = 0; n < 16; ++n)
    w.turn(f(w.b, w.c, w.d), x[n], *t++, Shifts[0][n & 3]);
  for (unsigned n = 0; n < 16; ++n)
    w.turn(g(w.b, w.c, w.d), x[(1 + 5 * n) & 15], *t++, Shifts[1][n & 3]);
  for (unsigned n = 0; n < 16; ++n)
    w.turn(h(w.b, w.c, w.d), x[(5 + 3 * n) & 15], *t++, Shifts[2][n & 3]);
  for (unsigned n = 0; n < 16; ++n)
    w.turn(i(w.b, w.c, w.d), x[(7 * n) & 15], *t++, Shifts[3][n & 3]);

  state[0] += w.a;
  state[1] += w.b;
  state[2] += w.c;
  state[3] += w.d;
}

} // namespace

void md5(void const *data, size_t size, uint8_t digest[Md5_digest_size])
{
  uint32_t state[4] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };
  uint8_t const *p = static_cast<uint8_t const *>(data);
  size_t rest = size;
  for (; rest >= Block_size; rest -= Block_size, p += Block_size)
    block(state, p);

  // The last bytes, a 1 bit, zeros up to the length: one block, or two when the length does
  // not fit behind the 1 bit.
  alignas(4) uint8_t tail[2 * Block_size];
  size_t const end = rest + 1 + Length_size <= Block_size ? Block_size : 2 * Block_size;
  memcpy(tail, p, rest);
  tail[rest] = 0x80;
  memset(tail + rest + 1, 0, end - Length_size - rest - 1);
  uint64_t const bits = static_cast<uint64_t>(size) * 8;
  for (unsigned n = 0; n < Length_size; ++n)
    tail[end - Length_size + n] = static_cast<uint8_t>(bits >> (8 * n));
  for (size_t b = 0; b < end; b += Block_size)
    block(state, tail + b);

  for (unsigned n = 0; n < Md5_digest_size; ++n)
    digest[n] = static_cast<uint8_t>(state[n / 4] >> (8 * (n % 4)));
}
