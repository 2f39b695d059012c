// The boot simulator's summary and JSON object on their own, for a run made up here: the names
// it gives what the kernel's records hold, and what it says of records it could not read whole.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../tools/bootsim/summary.h"
#include "formatted.h"
#include "json_reader.h"

namespace {

using namespace Bootsim;
using Host::Json;
using Host::Json_parser;

Boot_image made_up_image()
{
  Boot_image img;
  img.path = "made_up.img";
  std::strcpy(img.board.name, "imx6ul");
  img.board.ram_base = 0x80000000;
  return img;
}

Board_setup const Board_512m = { 512UL << 20, 0x1a, "", {}, 0 };

// A run that entered the kernel, with the RAM window 0x80000000-0x9fffffff.
Report handed_over()
{
  Report r;
  r.end = End::Kernel;
  r.handed_over = true;
  r.window_first = 0x80000000;
  r.window_last = 0x9fffffff;
  return r;
}

Json json_of(Report const &r)
{
  Json doc;
  std::string const text = summary_json(made_up_image(), Board_512m, r, "", 0);
  EXPECT_TRUE(Json_parser(text).parse(&doc)) << text;
  return doc;
}

bool has_line(std::string const &text, std::string const &line)
{
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Each memory descriptor type the info page defines by its name, any other by its number.
TEST(Bootsim_summary, NamesEveryDescriptorTypeOfTheInfoPage)
{
  struct Type
  {
    unsigned code;
    char const *name;
  } const types[] = {
    { 0x0, "undefined" }, { 0x1, "conventional" }, { 0x2, "reserved" },   { 0x3, "dedicated" },
    { 0x4, "shared" },    { 0xd, "info" },         { 0xe, "bootloader" }, { 0xf, "arch" },
    { 0x5, "5" },         { 0xc, "12" },
  };
  Report r = handed_over();
  for (unsigned i = 0; i < sizeof(types) / sizeof(types[0]); ++i)
    r.kip.memory.push_back({ types[i].code, 0, 0x80000000 + i * 0x400, 0x800003ff + i * 0x400 });
  std::string const text = summary_text(made_up_image(), Board_512m, r);
  Json const doc = json_of(r);
  for (unsigned i = 0; i < sizeof(types) / sizeof(types[0]); ++i)
    {
      SCOPED_TRACE(types[i].name);
      std::string const line
          = Host::formatted("    %2u %-12s sub 0  0x%08x-0x%08x", i, types[i].name,
                            0x80000000 + i * 0x400, 0x800003ff + i * 0x400);
      EXPECT_TRUE(has_line(text, line)) << text;
      EXPECT_EQ(doc["kip"]["memory"][i]["type"].s, types[i].name);
      EXPECT_EQ(doc["kip"]["memory"][i]["type_code"].n, types[i].code);
    }
}

// A record the RAM window cuts, or one that lies outside it, is named beneath the record's own
// lines with what was read and where the window ends; the JSON lists the same.
TEST(Bootsim_summary, NamesTheRecordsTheWindowDoesNotHoldWhole)
{
  Report r = handed_over();
  r.kip.address = 0x9ffff400;
  r.cut = { { "kernel info page", 0x9ffff400, 4096, 3072 },
            { "module information record", 0x00000000, 24, 0 } };
  std::string const text = summary_text(made_up_image(), Board_512m, r);
  std::string const cut = "  cut: kernel info page at 0x9ffff400: cut by the end of the simulated "
                          "RAM at 0x9fffffff, 3072 of its 4096 bytes read";
  std::string const outside = "  cut: module information record at 0x00000000: outside the "
                              "simulated RAM 0x80000000-0x9fffffff, not read";
  size_t const kip = text.find("\nkernel info page at 0x9ffff400: ");
  size_t const mbi = text.find("\nmodule information record at 0x00000000: ");
  ASSERT_NE(kip, std::string::npos) << text;
  ASSERT_NE(mbi, std::string::npos) << text;
  EXPECT_EQ(text.find("\n" + cut + "\n"), text.find('\n', kip + 1)) << text;
  EXPECT_EQ(text.find("\n" + outside + "\n"), text.find('\n', mbi + 1)) << text;

  Json const doc = json_of(r);
  ASSERT_EQ(doc["cut_records"].items.size(), 2u);
  Json const &c = doc["cut_records"][1];
  EXPECT_EQ(c["record"].s, "module information record");
  EXPECT_EQ(c["address"].n, 0u);
  EXPECT_EQ(c["size"].n, 24u);
  EXPECT_EQ(c["read"].n, 0u);
  EXPECT_EQ(c["window_first"].n, 0x80000000u);
  EXPECT_EQ(c["window_last"].n, 0x9fffffffu);
  EXPECT_EQ(c["text"].s, outside.substr(7));
}

// The JSON strings carry the console's bytes as they are: JSON's own escapes for the quote, the
// backslash and the line ends, \u00NN for the other control bytes, DEL and every byte above
// 0x7f (the console has no text encoding), everything else as itself.
TEST(Bootsim_summary, JsonEscapesEachByteOnItsSideOfEveryBoundary)
{
  std::string const console = "a\"\\\n\r\t\x1f \x7e\x7f\x80\xff";
  std::string const text = summary_json(made_up_image(), Board_512m, handed_over(), console, 0);
  std::string const escaped = "\"console\": \"a\\\"\\\\\\n\\r\\t\\u001f ~\\u007f\\u0080\\u00ff\",";
  EXPECT_NE(text.find("\n  " + escaped + "\n"), std::string::npos) << text;
}

} // namespace
