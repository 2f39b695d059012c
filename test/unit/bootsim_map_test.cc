// The boot simulator's memory map on its own: the rows it makes of a run's two lists, and the
// picture it draws of them, for a run made up here so that nothing of the loader's build
// shows in it. The picture is compared whole with the one checked in beside this file: its
// geometry is what it says, and a change of it is a change to review there.

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tools/bootsim/map.h"
#include "host_files.h"

namespace {

using namespace Bootsim;

std::string const Expected_svg = NQ_SOURCE_DIR "/test/unit/bootsim_map_test.svg";

// 256 MiB of RAM with what a boot records in it: nested ranges (four deep, past the depth
// the overview narrows a band for), ranges that touch, a sub-type, a name that needs escaping
// (markup, a control byte, DEL, a byte above ASCII), and one byte recorded on the RAM's very
// last address.
Report made_up_run()
{
  Report r;
  r.end = End::Kernel;
  r.entry = 0x80100000;
  r.mode = 0x13;
  r.kernel_name = "kernel.elf";
  r.ram = { { 0x80000000, 0x8fffffff, 6, 0, ".ram" } };
  r.regions = {
    { 0x80000000, 0x80000fff, 4, 7, ".mbi_rt" },
    { 0x80100000, 0x8010a1a7, 1, 0, "kernel.elf" },
    { 0x8010a1a8, 0x8010ffff, 2, 0, "sigma0 <&\"test\">\x1f\x7f\xe9" },
    { 0x81000000, 0x8100bfff, 3, 0, ".bootstrap" },
    { 0x810002b8, 0x81000317, 4, 0, ".cpu_boot" },
    { 0x810002c0, 0x810002ff, 4, 0, "inner" },
    { 0x810002c0, 0x810002cf, 4, 0, "innermost" },
    { 0x8fffffff, 0x8fffffff, 5, 0, "last byte" },
  };
  return r;
}

Boot_image made_up_image()
{
  Boot_image img;
  img.path = "/some/where/made_up.img";
  std::strcpy(img.board.name, "imx6ul");
  img.board.ram_base = 0x80000000;
  return img;
}

TEST(Bootsim_map, RowsCoverTheRamOnceWithRegionsAndFreeRamNestedInIt)
{
  struct Row
  {
    Map_row::Source source;
    uint64_t first, last;
    unsigned depth;
  };
  Row const expected[] = {
    { Map_row::Ram, 0x80000000, 0x8fffffff, 0 },    { Map_row::Region, 0x80000000, 0x80000fff, 1 },
    { Map_row::Free, 0x80001000, 0x800fffff, 1 },   { Map_row::Region, 0x80100000, 0x8010a1a7, 1 },
    { Map_row::Region, 0x8010a1a8, 0x8010ffff, 1 }, { Map_row::Free, 0x80110000, 0x80ffffff, 1 },
    { Map_row::Region, 0x81000000, 0x8100bfff, 1 }, { Map_row::Region, 0x810002b8, 0x81000317, 2 },
    { Map_row::Region, 0x810002c0, 0x810002ff, 3 }, { Map_row::Region, 0x810002c0, 0x810002cf, 4 },
    { Map_row::Free, 0x8100c000, 0x8ffffffe, 1 },   { Map_row::Region, 0x8fffffff, 0x8fffffff, 1 },
  };
  std::vector<Map_row> const rows = map_rows(made_up_run());
  ASSERT_EQ(rows.size(), sizeof(expected) / sizeof(expected[0]));
  for (size_t i = 0; i < rows.size(); ++i)
    {
      SCOPED_TRACE("row " + std::to_string(i));
      EXPECT_EQ(rows[i].source, expected[i].source);
      EXPECT_EQ(rows[i].first, expected[i].first);
      EXPECT_EQ(rows[i].last, expected[i].last);
      EXPECT_EQ(rows[i].depth, expected[i].depth);
    }
}

TEST(Bootsim_map, PictureIsTheOneCheckedIn)
{
  Board_setup const board{ 512UL << 20, 0x1a, "", {}, 0 };
  std::string const svg = map_svg(made_up_image(), board, made_up_run());
  Host::Bytes const want = Host::read_bytes(Expected_svg);
  if (svg != std::string(want.begin(), want.end()))
    {
      std::string const got = "bootsim_map_test.svg"; // in the test's working folder
      Host::write_text(got, svg);
      ADD_FAILURE() << "the picture differs from " << Expected_svg << "; this run's is " << got
                    << " (diff the two; copy it over once the change is meant)";
    }
}

// A long image name widens the picture to its title: bold monospace at 16 px is 9.6 px a
// character (0.6 em), from the title's x of 16.
TEST(Bootsim_map, PictureIsAsWideAsALongTitle)
{
  Board_setup const board{ 512UL << 20, 0x1a, "", {}, 0 };
  Boot_image img = made_up_image();
  img.path = "/some/where/" + std::string(200, 'n') + ".img";
  std::string const svg = map_svg(img, board, made_up_run());
  std::string const title
      = "Physical memory map after the boot of " + std::string(200, 'n') + ".img";
  ASSERT_NE(svg.find(">" + title + "</text>"), std::string::npos) << svg.substr(0, 600);
  unsigned width = 0;
  ASSERT_EQ(sscanf(svg.c_str() + svg.find("<svg "),
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%u\"", &width),
            1);
  EXPECT_GE(width, 16 + title.size() * 9.6);
}

} // namespace
