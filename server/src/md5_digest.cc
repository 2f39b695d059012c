#include "md5_digest.h"

#include <string.h>

// Aligned blocks are read as native words, which must then be little-endian as MD5's are.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "MD5 words are little-endian");

namespace {

enum : unsigned
{
  Block_size = 64,
  Block_words = Block_size / 4,
  Length_size = 8, // the message's length in bits ends the last block
};

// A word of the message, read from bytes that were written as anything.
typedef uint32_t __attribute__((may_alias)) Word;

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

// One operation: `a` becomes b + ((a + fn + word + constant) rotated left by s). The constant
// of operation n (from 1) is floor(2^32 * |sin(n)|), n in radians.
inline void step(uint32_t &a, uint32_t b, uint32_t fn, uint32_t word, uint32_t constant, unsigned s)
{
  a = b + rotl(a + fn + word + constant, s);
}

// One 64-byte block into the state, its words at `x`. The 64 operations are written out, as
// the RFC gives them, so that every word index, constant and shift is a constant.
void block(uint32_t state[4], Word const *x)
{
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // Round 1: f, the words in order.
  step(a, b, f(b, c, d), x[0], 0xd76aa478, 7);
  step(d, a, f(a, b, c), x[1], 0xe8c7b756, 12);
  step(c, d, f(d, a, b), x[2], 0x242070db, 17);
  step(b, c, f(c, d, a), x[3], 0xc1bdceee, 22);
  step(a, b, f(b, c, d), x[4], 0xf57c0faf, 7);
  step(d, a, f(a, b, c), x[5], 0x4787c62a, 12);
  step(c, d, f(d, a, b), x[6], 0xa8304613, 17);
  step(b, c, f(c, d, a), x[7], 0xfd469501, 22);
  step(a, b, f(b, c, d), x[8], 0x698098d8, 7);
  step(d, a, f(a, b, c), x[9], 0x8b44f7af, 12);
  step(c, d, f(d, a, b), x[10], 0xffff5bb1, 17);
  step(b, c, f(c, d, a), x[11], 0x895cd7be, 22);
  step(a, b, f(b, c, d), x[12], 0x6b901122, 7);
  step(d, a, f(a, b, c), x[13], 0xfd987193, 12);
  step(c, d, f(d, a, b), x[14], 0xa679438e, 17);
  step(b, c, f(c, d, a), x[15], 0x49b40821, 22);
  // Round 2: g, every fifth word from word 1.
  step(a, b, g(b, c, d), x[1], 0xf61e2562, 5);
  step(d, a, g(a, b, c), x[6], 0xc040b340, 9);
  step(c, d, g(d, a, b), x[11], 0x265e5a51, 14);
  step(b, c, g(c, d, a), x[0], 0xe9b6c7aa, 20);
  step(a, b, g(b, c, d), x[5], 0xd62f105d, 5);
  step(d, a, g(a, b, c), x[10], 0x02441453, 9);
  step(c, d, g(d, a, b), x[15], 0xd8a1e681, 14);
  step(b, c, g(c, d, a), x[4], 0xe7d3fbc8, 20);
  step(a, b, g(b, c, d), x[9], 0x21e1cde6, 5);
  step(d, a, g(a, b, c), x[14], 0xc33707d6, 9);
  step(c, d, g(d, a, b), x[3], 0xf4d50d87, 14);
  step(b, c, g(c, d, a), x[8], 0x455a14ed, 20);
  step(a, b, g(b, c, d), x[13], 0xa9e3e905, 5);
  step(d, a, g(a, b, c), x[2], 0xfcefa3f8, 9);
  step(c, d, g(d, a, b), x[7], 0x676f02d9, 14);
  step(b, c, g(c, d, a), x[12], 0x8d2a4c8a, 20);
  // Round 3: h, every third word from word 5.
  step(a, b, h(b, c, d), x[5], 0xfffa3942, 4);
  step(d, a, h(a, b, c), x[8], 0x8771f681, 11);
  step(c, d, h(d, a, b), x[11], 0x6d9d6122, 16);
  step(b, c, h(c, d, a), x[14], 0xfde5380c, 23);
  step(a, b, h(b, c, d), x[1], 0xa4beea44, 4);
  step(d, a, h(a, b, c), x[4], 0x4bdecfa9, 11);
  step(c, d, h(d, a, b), x[7], 0xf6bb4b60, 16);
  step(b, c, h(c, d, a), x[10], 0xbebfbc70, 23);
  step(a, b, h(b, c, d), x[13], 0x289b7ec6, 4);
  step(d, a, h(a, b, c), x[0], 0xeaa127fa, 11);
  step(c, d, h(d, a, b), x[3], 0xd4ef3085, 16);
  step(b, c, h(c, d, a), x[6], 0x04881d05, 23);
  step(a, b, h(b, c, d), x[9], 0xd9d4d039, 4);
  step(d, a, h(a, b, c), x[12], 0xe6db99e5, 11);
  step(c, d, h(d, a, b), x[15], 0x1fa27cf8, 16);
  step(b, c, h(c, d, a), x[2], 0xc4ac5665, 23);
  // Round 4: i, every seventh word from word 0.
  step(a, b, i(b, c, d), x[0], 0xf4292244, 6);
  step(d, a, i(a, b, c), x[7], 0x432aff97, 10);
  step(c, d, i(d, a, b), x[14], 0xab9423a7, 15);
  step(b, c, i(c, d, a), x[5], 0xfc93a039, 21);
  step(a, b, i(b, c, d), x[12], 0x655b59c3, 6);
  step(d, a, i(a, b, c), x[3], 0x8f0ccc92, 10);
  step(c, d, i(d, a, b), x[10], 0xffeff47d, 15);
  step(b, c, i(c, d, a), x[1], 0x85845dd1, 21);
  step(a, b, i(b, c, d), x[8], 0x6fa87e4f, 6);
  step(d, a, i(a, b, c), x[15], 0xfe2ce6e0, 10);
  step(c, d, i(d, a, b), x[6], 0xa3014314, 15);
  step(b, c, i(c, d, a), x[13], 0x4e0811a1, 21);
  step(a, b, i(b, c, d), x[4], 0xf7537e82, 6);
  step(d, a, i(a, b, c), x[11], 0xbd3af235, 10);
  step(c, d, i(d, a, b), x[2], 0x2ad7d2bb, 15);
  step(b, c, i(c, d, a), x[9], 0xeb86d391, 21);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// The 16 words of the block at `p`, which lies `off` (1 to 3) bytes past a word boundary,
// put together from the aligned words that hold its bytes: with the MMU off the board faults
// on an unaligned word load. The first and the last of those words also hold bytes outside
// the block, but an aligned word never reaches past a page or the end of RAM.
void gather(Word words[Block_words], uint8_t const *p, unsigned off)
{
  Word const *w = reinterpret_cast<Word const *>(p - off);
  unsigned const low = 8 * off, high = 32 - low;
  uint32_t next = w[0];
  for (unsigned n = 0; n < Block_words; ++n)
    {
      uint32_t const word = next >> low;
      next = w[n + 1];
      words[n] = word | next << high;
    }
}

} // namespace

void md5(void const *data, size_t size, uint8_t digest[Md5_digest_size])
{
  uint32_t state[4] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };
  uint8_t const *p = static_cast<uint8_t const *>(data);
  size_t rest = size;
  if (unsigned const off = reinterpret_cast<uintptr_t>(p) & 3)
    for (Word words[Block_words]; rest >= Block_size; rest -= Block_size, p += Block_size)
      {
        gather(words, p, off);
        block(state, words);
      }
  else
    for (; rest >= Block_size; rest -= Block_size, p += Block_size)
      block(state, reinterpret_cast<Word const *>(p));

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
    block(state, reinterpret_cast<Word const *>(tail + b));

  for (unsigned n = 0; n < Md5_digest_size; ++n)
    digest[n] = static_cast<uint8_t>(state[n / 4] >> (8 * (n % 4)));
}
