// The simulated RAM window of the host tests and the boot simulator: where a board's RAM lies
// it goes, and where it cannot lie it says why and stays where it was.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "host_ram.h"

namespace {

std::string hex(unsigned long long v)
{
  char b[24];
  snprintf(b, sizeof(b), "0x%llx", v);
  return b;
}

volatile unsigned char &byte_at(unsigned long a)
{
  return *reinterpret_cast<volatile unsigned char *>(a);
}

TEST(Host_ram, WindowGoesToTheBoardsRamOrSaysWhyNot)
{
  std::string error;
  ASSERT_NE(Host::ram_window(), nullptr);
  EXPECT_EQ(Host::ram_base(), 0x80000000ul) << "the host tests' board: RAM at 2 GiB";
  byte_at(0x80000000) = 0x5a;

  // Where this program itself lies: a window there would cover its code.
  unsigned long const own
      = reinterpret_cast<unsigned long>(&byte_at) & ~(unsigned long)(Host::Ram_size - 1);
  EXPECT_FALSE(Host::map_ram_window(own, &error));
  EXPECT_EQ(error, "cannot map the RAM window " + hex(own) + "-" + hex(own + Host::Ram_size - 1)
                       + " in this process: the range holds other mappings");
  EXPECT_FALSE(Host::map_ram_window(0xf0000000, &error));
  EXPECT_EQ(error, "the RAM window 0xf0000000-0x10fffffff runs past the 32-bit address space");
  EXPECT_EQ(Host::ram_base(), 0x80000000ul) << "a window refused leaves the window in place";
  EXPECT_EQ(byte_at(0x80000000), 0x5a);

#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a window at 0x10000000 meets AddressSanitizer's shadow in a 32-bit process";
#endif
  // The SABRE Lite's RAM from 256 MiB, and back: a window moved holds nothing of the old.
  ASSERT_TRUE(Host::map_ram_window(0x10000000, &error)) << error;
  EXPECT_EQ(Host::ram_base(), 0x10000000ul);
  EXPECT_EQ(Host::ram_window(), reinterpret_cast<char *>(0x10000000));
  byte_at(0x10000000 + Host::Ram_size - 1) = 1;
  ASSERT_TRUE(Host::map_ram_window(0x80000000, &error)) << error;
  EXPECT_EQ(byte_at(0x80000000), 0);
}

} // namespace
