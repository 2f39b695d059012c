/*
 * Sets a memory range to one byte value, aligning the pointer first so that the 64-bit stores
 * start on an 8-byte boundary.
 */
#include "fill.h"

#include <stdint.h>

#include "cpu.h"

void fill_bytes(void *dst, unsigned char value, size_t size)
{
  auto *b = static_cast<unsigned char *>(dst);
  for (; size && (reinterpret_cast<unsigned long>(b) & 7); --size)
    *b++ = value;

  // The product repeats the byte: 0xAB gives 0xABABABAB.
  uint32_t const half = value * 0x01010101u;
  uint64_t const word = uint64_t(half) << 32 | half;
  auto *w = reinterpret_cast<uint64_t *>(b);
  // With 100 bytes left: one 64-byte block, four words, then four bytes.
  size_t words = size / 8;
  size_t const blocks = words / 8;
  Cpu::fill_word_blocks(w, word, blocks);
  w += 8 * blocks;
  for (words %= 8; words; --words)
    *w++ = word;

  b = reinterpret_cast<unsigned char *>(w);
  for (size %= 8; size; --size)
    *b++ = value;
}
