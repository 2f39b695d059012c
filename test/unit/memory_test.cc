#include <gtest/gtest.h>

#include "memory.h"
#include "memory_map.h"

namespace {

class Free_ram : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ram.init(__ram, "RAM");
    regions.init(__regs, "regions");
  }

  void add_ram(unsigned long long first, unsigned long long last)
  {
    ram.add(Region(first, last, ".ram", Region::Ram));
  }

  void used(unsigned long long first, unsigned long long last)
  {
    regions.add(Region(first, last, ".used", Region::Boot));
  }
};

TEST_F(Free_ram, NeverReturnsAnAddressBelowEight)
{
  add_ram(0, 0xfff);
  EXPECT_EQ(mem_manager->find_free_ram(0x10, 0, ~0UL, 0), 8u);
  EXPECT_EQ(mem_manager->find_free_ram(0x10, 0, ~0UL, 2), 8u);
  EXPECT_EQ(mem_manager->find_free_ram(0x10, 0, ~0UL, 4), 16u);
}

TEST_F(Free_ram, LowestAlignedFreeBlock)
{
  add_ram(0x80000000, 0x8fffffff);
  used(0x80000000, 0x80000fff);
  used(0x80001000, 0x80002010);
  // Alignment 12 means 4 KiB: the used range ends at 0x80002010, so the next boundary is
  // 0x80003000. Likewise 0x80100001 rounds up to 0x80101000, and alignment 21 (2 MiB) gives
  // 0x80200000.
  EXPECT_EQ(mem_manager->find_free_ram(0x1000, 0, ~0UL, 12), 0x80003000u);
  EXPECT_EQ(mem_manager->find_free_ram(0x1000, 0x80100001, ~0UL, 12), 0x80101000u);
  EXPECT_EQ(mem_manager->find_free_ram(0x1000, 0, ~0UL, 21), 0x80200000u);
}

TEST_F(Free_ram, BankEndingAtTheLowerBoundIsSkipped)
{
  add_ram(0x80000000, 0x80001000);
  add_ram(0x90000000, 0x9fffffff);
  EXPECT_EQ(mem_manager->find_free_ram(0x10, 0x80001000, ~0UL, 4), 0x90000000u);
}

// The mirror image: a bank that starts at the upper bound is not searched, though the bound
// itself is inclusive, in either direction.
TEST_F(Free_ram, BankStartingAtTheUpperBoundIsSkipped)
{
  add_ram(0x80000000, 0x800fffff);
  add_ram(0x90000000, 0x9fffffff);
  used(0x80000000, 0x800fffff);
  EXPECT_EQ(mem_manager->find_free_ram(1, 0, 0x90000000, 0), 0u);
  EXPECT_EQ(mem_manager->find_free_ram_rev(1, 0, 0x90000000, 0), 0u);
  EXPECT_EQ(mem_manager->find_free_ram_rev(1, 0, 0x90000001, 0), 0x90000001u);
}

TEST_F(Free_ram, BlockThatDoesNotFitTheFirstBankComesFromTheSecond)
{
  add_ram(0x80000000, 0x800fffff);
  add_ram(0x90000800, 0x9fffffff);
  // The first bank has 1 MiB and the block needs 2 MiB; in the second, 0x90000800 rounds up to
  // 0x90001000.
  EXPECT_EQ(mem_manager->find_free_ram(0x200000, 0, ~0UL, 12), 0x90001000u);
}

TEST_F(Free_ram, UpperBoundIsInclusive)
{
  add_ram(0x80000000, 0x8fffffff);
  EXPECT_EQ(mem_manager->find_free_ram(0x1000, 0x80000000, 0x80000fff, 12), 0x80000000u);
  EXPECT_EQ(mem_manager->find_free_ram(0x1000, 0x80000000, 0x80000ffe, 12), 0u);
}

TEST_F(Free_ram, NothingFreeGivesZero)
{
  add_ram(0x80000000, 0x80ffffff);
  used(0x80000000, 0x80ffffff);
  EXPECT_EQ(mem_manager->find_free_ram(0x1000, 0, ~0UL, 12), 0u);
  EXPECT_EQ(mem_manager->find_free_ram_rev(0x1000, 0, ~0UL, 12), 0u);
}

TEST_F(Free_ram, BackwardSearchTakesTheHighestBlock)
{
  add_ram(0x80000000, 0x800fffff);
  add_ram(0x90000000, 0x900fffff);
  used(0x900ff000, 0x900fffff);
  // The top page at 0x900ff000 is used, so the page below it is the highest free one.
  EXPECT_EQ(mem_manager->find_free_ram_rev(0x1000, 0, ~0UL, 12), 0x900fe000u);
  EXPECT_EQ(mem_manager->find_free_ram_rev(0x1000, 0, 0x8fffffff, 12), 0x800ff000u);
}

} // namespace
