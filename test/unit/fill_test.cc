// The loader's block fill: every byte of the range gets the value at any offset from a word
// boundary and any length, the ends byte by byte, and nothing around the range changes.
#include <gtest/gtest.h>

#include <string.h>

#include "fill.h"

namespace {

// Offsets 0 to 7 from an 8-byte boundary; lengths around a word and a 64-byte block.
TEST(Fill, WritesExactlyTheRangeAtEveryOffsetAndLength)
{
  alignas(8) unsigned char area[1200];
  for (size_t offset = 0; offset < 8; ++offset)
    for (size_t length : { 0, 1, 7, 8, 9, 15, 16, 63, 64, 65, 71, 72, 127, 128, 129, 1000 })
      for (unsigned char value : { 0x00, 0xab, 0xff })
        {
          memset(area, 0x5a, sizeof(area));
          fill_bytes(area + 64 + offset, value, length);
          for (size_t i = 0; i < sizeof(area); ++i)
            {
              bool const inside = i >= 64 + offset && i < 64 + offset + length;
              ASSERT_EQ(area[i], inside ? value : 0x5a)
                  << "byte " << i << ", value " << int(value) << ", offset " << offset
                  << ", length " << length;
            }
        }
}

} // namespace
