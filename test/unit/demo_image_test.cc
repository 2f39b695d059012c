// The demo system packed as users pack it: `mkbootimage build` on the manifest the board
// build put next to the demo programs (with the stand-in loader, until the loader links as an
// image), then `mkbootimage inspect` shows every module with its kind, name, command line and
// size, and finds the image sound.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host_files.h"

namespace {

using namespace Host;

std::string const Demo_dir = NQ_BOARD_DIR "/examples";

struct Expected_module
{
  char const *kind;
  char const *name;
  char const *cmdline;
};

// examples/demo.manifest, entry by entry.
Expected_module const Demo_modules[] = {
  { "kernel", "demo_kernel.elf",
    "demo_kernel.elf -kmemsize=0x2000000 -tbuf_entries=128 -out_buf=8192 -kmon_cmd=help "
    "-utest_opts=demo" },
  { "sigma0", "demo_sigma0.elf", "demo_sigma0.elf" },
  { "roottask", "demo_roottask.elf", "demo_roottask.elf" },
  { "module", "demo_hello.elf", "demo_hello.elf" },
  { "module", "demo.cfg", "demo.cfg" },
};

// The text listing: sections ("module 3") and their "  key   value" lines.
struct Listing
{
  std::map<std::string, std::string> loader; // the module header's lines
  std::vector<std::map<std::string, std::string>> modules;
};

Listing parse_listing(std::string const &text)
{
  Listing l;
  std::map<std::string, std::string> *section = nullptr;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    {
      if (line.rfind("module header", 0) == 0)
        section = &l.loader;
      else if (line.rfind("module ", 0) == 0)
        {
          l.modules.emplace_back();
          section = &l.modules.back();
        }
      else if (line.rfind("  ", 0) != 0)
        section = nullptr;
      else if (section)
        {
          // The key is padded to 24 columns; keys may hold a blank ("loader cmdline").
          std::string key = line.substr(2, 24), value = line.size() > 26 ? line.substr(26) : "";
          key.erase(key.find_last_not_of(' ') + 1);
          (*section)[key] = value;
        }
    }
  return l;
}

uint64_t file_size(std::string const &path)
{
  return read_bytes(path).size();
}

TEST(DemoImage, ManifestPacksAndInspectShowsEveryModule)
{
  ASSERT_TRUE(exists(Demo_dir + "/demo.manifest")) << "build the board build first";
  Temp_dir tmp;
  std::string const image = tmp.path() + "/demo.img";

  Outcome built = run({ mkbootimage_tool(), "build", "-o", image, "--loader", standin_loader(),
                        Demo_dir + "/demo.manifest" });
  ASSERT_EQ(0, built.status) << built.err;
  EXPECT_NE(std::string::npos, built.out.find(": 5 modules, ")) << built.out;

  Outcome shown = run({ mkbootimage_tool(), "inspect", image });
  ASSERT_EQ(0, shown.status) << "inspect found problems: " << shown.err;
  EXPECT_EQ("", shown.err);

  Listing l = parse_listing(shown.out);
  EXPECT_EQ("bootstrap -modaddr 0x01100000", l.loader["loader cmdline"]);
  EXPECT_EQ("5", l.loader["num_mods"]);
  ASSERT_EQ(sizeof(Demo_modules) / sizeof(Demo_modules[0]), l.modules.size()) << shown.out;
  for (size_t i = 0; i < l.modules.size(); ++i)
    {
      Expected_module const &want = Demo_modules[i];
      auto &m = l.modules[i];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(want.kind, m["kind"]);
      EXPECT_EQ(want.name, m["name"]);
      EXPECT_EQ(want.cmdline, m["cmdline"]);
      uint64_t size = file_size(Demo_dir + "/" + want.name);
      EXPECT_GT(size, 0u);
      EXPECT_EQ(std::to_string(size), m["size"].substr(0, m["size"].find(' ')));
      EXPECT_NE(std::string::npos, m["md5sum_compr"].find("(matches)")) << m["md5sum_compr"];
    }
}

} // namespace
