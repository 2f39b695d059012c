#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_tree.h"
#include "host_console.h"
#include "host_cpu.h"
#include "host_link.h"
#include "host_platform.h"
#include "memory.h"
#include "memory_map.h"

namespace {

enum : unsigned long
{
  MiB = 1UL << 20,
  Base = 0x80000000,
};

// RAM of `size` bytes that wraps around onto the base above that, seen through the platform's
// word accesses; records every write.
class Wrapping_ram_platform : public Host::Test_platform
{
public:
  explicit Wrapping_ram_platform(unsigned long long size) : _size(size) {}

  unsigned read_phys32(unsigned long addr) override
  {
    auto i = _words.find(alias(addr));
    // A word not yet written reads as neither 0 nor the marker 0x12345678, so it can't pass for a
    // probe result.
    return i == _words.end() ? 0xdeadbeef : i->second;
  }

  void write_phys32(unsigned long addr, unsigned value) override
  {
    // The log keeps the address as issued, before folding, so a probe at Base + 64 MiB stays
    // distinct from one at Base.
    writes.push_back({ addr, value });
    _words[alias(addr)] = value;
  }

  std::vector<std::pair<unsigned long, unsigned>> writes;

private:
  // With 64 MiB of RAM, Base + 128 MiB gives 128 % 64 = 0 and lands on Base itself. The size must
  // not be 0.
  unsigned long alias(unsigned long addr) const { return Base + (addr - Base) % _size; }

  unsigned long long _size;
  std::map<unsigned long, unsigned> _words;
};

class Ram_detection : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ram.init(__ram, "RAM", Region_list::No_limit, mem_end);
    regions.init(__regs, "regions");
    Host::link().image_start = 0x81000000;
    Host::link().image_end = 0x8100f9dc;
    Host::link().module_data_end = 0x811717a0;
    firmware_tree.forget();
  }

  std::string detect(Wrapping_ram_platform &plat)
  {
    Host::Chosen_platform chosen(&plat);
    Host::Capture_uart uart;
    Host::Console_capture capture(&uart);
    plat.setup_memory_map();
    capture.flush();
    return uart.text();
  }
};

struct Fitted
{
  unsigned long long size;
  const char *line;
  unsigned long mb;
};

TEST_F(Ram_detection, SizeLineAndRecordedRegion)
{
  // The first three sizes are found when a probed offset reads back the marker written at Base.
  // With 512 MiB none of 32, 64 and 128 MiB folds onto Base, so the 256 MB maximum is reported
  // without the scan note.
  Fitted const cases[] = {
    { 32 * MiB, "  Memory size is 32MB (Limited by Scan) (80000000 - 81ffffff)\n", 32 },
    { 64 * MiB, "  Memory size is 64MB (Limited by Scan) (80000000 - 83ffffff)\n", 64 },
    { 128 * MiB, "  Memory size is 128MB (Limited by Scan) (80000000 - 87ffffff)\n", 128 },
    { 512 * MiB, "  Memory size is 256MB (80000000 - 8fffffff)\n", 256 },
  };
  for (Fitted const &c : cases)
    {
      // Empties the RAM list, which still holds the region recorded by the previous case.
      SetUp();
      Wrapping_ram_platform plat(c.size);
      EXPECT_EQ(detect(plat),
                std::string("  Scanning up to 256 MB RAM, starting at offset 32MB\n") + c.line);
      ASSERT_EQ(ram.end() - ram.begin(), 1);
      Region const &r = *ram.begin();
      EXPECT_EQ(r.begin(), Base);
      EXPECT_EQ(r.end(), Base + c.mb * MiB - 1);
      EXPECT_STREQ(r.name(), ".ram");
      EXPECT_EQ(r.type(), Region::Ram);
      EXPECT_EQ(r.sub_type(), 0);
    }
}

TEST_F(Ram_detection, ProbeClearsEveryProbeWordBeforeTheMarker)
{
  Wrapping_ram_platform plat(64 * MiB);
  detect(plat);
  // The marker must come last: on 64 MiB of RAM, Base + 64 MiB and Base are the same word, so a
  // later clear would wipe it.
  std::vector<std::pair<unsigned long, unsigned>> const expected = {
    { Base + 32 * MiB, 0 },
    { Base + 64 * MiB, 0 },
    { Base + 128 * MiB, 0 },
    { Base, 0x12345678 },
  };
  EXPECT_EQ(plat.writes, expected) << "nothing between the base and the start offset";
}

TEST_F(Ram_detection, ProbeStartsAboveThePayload)
{
  struct Case
  {
    unsigned long payload_end;
    char const *start;
    std::vector<std::pair<unsigned long, unsigned>> writes;
  } const cases[] = {
    // A payload that reaches past 64 MiB above the base: only 128 MiB is probed.
    { Base + 64 * MiB + 1, "128MB", { { Base + 128 * MiB, 0 }, { Base, 0x12345678 } } },
    // One that ends just below 64 MiB rounds up to it, not past it.
    { Base + 64 * MiB - 2,
      "64MB",
      { { Base + 64 * MiB, 0 }, { Base + 128 * MiB, 0 }, { Base, 0x12345678 } } },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.start);
      SetUp();
      Host::link().module_data_end = c.payload_end;
      Wrapping_ram_platform plat(512 * MiB);
      EXPECT_EQ(detect(plat), std::string("  Scanning up to 256 MB RAM, starting at offset ")
                                  + c.start + "\n  Memory size is 256MB (80000000 - 8fffffff)\n");
      EXPECT_EQ(plat.writes, c.writes);
    }
}

TEST_F(Ram_detection, ProbeWordsKeepOffWhatTheFirmwareGave)
{
  // The ranges recorded before the probe runs: the firmware's tree and what it reserves. The
  // words all move by one shift past them, so RAM that wraps at 64 MiB still shows it there;
  // where no shift within 1 MiB clears them, the probe stops below the word it cannot place.
  using Writes = std::vector<std::pair<unsigned long, unsigned>>;
  struct
  {
    char const *what;
    unsigned long first, last;
    Writes writes;
    std::string lines_512, lines_64;
  } const cases[] = {
    { "a tree at 128 MiB",
      Base + 128 * MiB,
      Base + 128 * MiB + 0x1465e,
      { { Base + 32 * MiB + 0x14660, 0 },
        { Base + 64 * MiB + 0x14660, 0 },
        { Base + 128 * MiB + 0x14660, 0 },
        { Base + 0x14660, 0x12345678 } },
      "  Scanning up to 256 MB RAM, starting at offset 32MB\n"
      "  Memory size is 256MB (80000000 - 8fffffff)\n",
      "  Scanning up to 256 MB RAM, starting at offset 32MB\n"
      "  Memory size is 64MB (Limited by Scan) (80000000 - 83ffffff)\n" },
    { "a tree at the base",
      Base,
      Base + 0xfff,
      { { Base + 32 * MiB + 0x1000, 0 },
        { Base + 64 * MiB + 0x1000, 0 },
        { Base + 128 * MiB + 0x1000, 0 },
        { Base + 0x1000, 0x12345678 } },
      "  Scanning up to 256 MB RAM, starting at offset 32MB\n"
      "  Memory size is 256MB (80000000 - 8fffffff)\n",
      "  Scanning up to 256 MB RAM, starting at offset 32MB\n"
      "  Memory size is 64MB (Limited by Scan) (80000000 - 83ffffff)\n" },
    { "2 MiB reserved at 128 MiB",
      Base + 128 * MiB - 4,
      Base + 130 * MiB,
      { { Base + 32 * MiB, 0 }, { Base + 64 * MiB, 0 }, { Base, 0x12345678 } },
      "  Scanning up to 128 MB RAM, starting at offset 32MB\n"
      "  Memory size is 128MB (Limited by Scan) (80000000 - 87ffffff)\n",
      "  Scanning up to 128 MB RAM, starting at offset 32MB\n"
      "  Memory size is 64MB (Limited by Scan) (80000000 - 83ffffff)\n" },
    { "2 MiB reserved at the base",
      Base,
      Base + 2 * MiB - 1,
      {},
      "  Scanning up to 32 MB RAM, starting at offset 32MB\n"
      "  Memory size is 32MB (Limited by Scan) (80000000 - 81ffffff)\n",
      "  Scanning up to 32 MB RAM, starting at offset 32MB\n"
      "  Memory size is 32MB (Limited by Scan) (80000000 - 81ffffff)\n" },
  };
  for (auto const &c : cases)
    for (unsigned long long fitted : { 512 * MiB, 64 * MiB })
      {
        SCOPED_TRACE(std::string(c.what) + (fitted == 64 * MiB ? ", 64 MiB" : ", 512 MiB"));
        SetUp();
        regions.add(Region(c.first, c.last, ".fdt", Region::Root, 7));
        Wrapping_ram_platform plat(fitted);
        EXPECT_EQ(detect(plat), fitted == 64 * MiB ? c.lines_64 : c.lines_512);
        EXPECT_EQ(plat.writes, c.writes);
      }
}

TEST_F(Ram_detection, ImageBelowTheRamBaseFailsTheAssertion)
{
  Host::link().image_end = 0x7ff00000;
  Host::link().module_data_end = 0x7ff00000;
  Wrapping_ram_platform plat(512 * MiB);
  Host::Chosen_platform chosen(&plat);
  Host::Capture_uart uart;
  Host::Console_capture capture(&uart);
  EXPECT_TRUE(Host::halts([] { scan_ram_size(Base, 256); }));
  capture.flush();
  EXPECT_NE(uart.text().find("pkg/bootstrap/server/src/platform_single_ram_region:"),
            std::string::npos);
  EXPECT_NE(uart.text().find(": long unsigned int scan_ram_size(long unsigned int, long unsigned "
                             "int): Assertion `base_addr <= lower_bound' failed.\nAssertion\n"),
            std::string::npos);
  // The bound is checked before the first probe write.
  EXPECT_TRUE(plat.writes.empty());
}

} // namespace
