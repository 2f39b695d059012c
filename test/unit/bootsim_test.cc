// The boot simulator, run as its users run it: images packed by the image tool from the board
// build's demo system with the real loader, and what the tool prints about them. The emulated
// board's boot logs (test/boot) are the reference: the simulated console must print what the
// real loader printed there, and the records the tool reports must be what the demo kernel
// and root task reported receiving.

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <elf.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "boot_image.h"
#include "elf_builder.h"
#include "host_files.h"
#include "json_reader.h"
#include "kip.h"

namespace {

using namespace Host;

std::string const Tool = NQ_TOOLS_DIR "/bootsim/bootsim";
std::string const Loader = NQ_BOARD_DIR "/server/bootstrap.elf";
std::string const Demo_dir = NQ_BOARD_DIR "/examples";
std::string const Logs = NQ_SOURCE_DIR "/test/boot";
std::string const Log_fill = NQ_LOG_FILL;
std::string const Heading = "==== bootsim summary ====\n";
char const Reboot_notice[] = "\r\n\033[1mKey press reboots...\033[m\r\n";

// ---- images and runs
// ------------------------------------------------------------------------------

std::string hex8(uint64_t v)
{
  char b[24];
  snprintf(b, sizeof(b), "0x%08llx", (unsigned long long)v);
  return b;
}

// Images packed once per test program, kept in one folder.
class Images
{
public:
  // The board build's manifest `name` (demo.manifest, demo_hyp.manifest, ...), packed.
  std::string packed(std::string const &manifest)
  {
    return pack(Demo_dir + "/" + manifest, manifest + ".img");
  }

  // The demo system with the loader command line "bootstrap ARGS".
  std::string with_loader_args(std::string const &args)
  {
    std::string const key = "args " + args;
    auto i = _built.find(key);
    if (i != _built.end())
      return i->second;
    std::string m = "bootstrap " + args + "\n";
    for (char const *line :
         { "kernel demo_kernel.elf -kmemsize=0x2000000 -tbuf_entries=128 -out_buf=8192",
           "sigma0 demo_sigma0.elf", "roottask demo_roottask.elf", "module demo.cfg" })
      {
        std::string l = line;
        size_t blank = l.find(' ');
        m += l.substr(0, blank + 1) + Demo_dir + "/" + l.substr(blank + 1) + "\n";
      }
    std::string const manifest = _dir.path() + "/m" + std::to_string(_built.size()) + ".manifest";
    write_text(manifest, m);
    return _built[key] = pack(manifest, "m" + std::to_string(_built.size()) + ".img");
  }

  // The demo system with the loader command line "bootstrap ARGS", the kernel `kernel` and the
  // root task `roottask` (paths).
  std::string with(std::string const &args, std::string const &kernel, std::string const &roottask)
  {
    std::string const key = "with " + args + "\n" + kernel + "\n" + roottask;
    auto i = _built.find(key);
    if (i != _built.end())
      return i->second;
    std::string const m = "bootstrap " + args + "\nkernel " + kernel + "\nsigma0 " + Demo_dir
                          + "/demo_sigma0.elf\nroottask " + roottask + "\nmodule " + Demo_dir
                          + "/demo.cfg\n";
    std::string const manifest = _dir.path() + "/m" + std::to_string(_built.size()) + ".manifest";
    write_text(manifest, m);
    return _built[key] = pack(manifest, "m" + std::to_string(_built.size()) + ".img");
  }

  // The demo system with the root task `roottask` (a path).
  std::string with_roottask(std::string const &roottask)
  {
    return with("-modaddr 0x01100000", Demo_dir + "/demo_kernel.elf", roottask);
  }

  // A copy of the demo image with `change` applied to its bytes.
  std::string changed(std::string const &name, std::function<void(Bytes &)> const &change)
  {
    Bytes b = read_bytes(packed("demo.manifest"));
    change(b);
    std::string const p = _dir.path() + "/" + name;
    write_bytes(p, b);
    return p;
  }

  std::string file(std::string const &name) const { return _dir.path() + "/" + name; }

private:
  std::string pack(std::string const &manifest, std::string const &name)
  {
    auto i = _built.find(manifest);
    if (i != _built.end())
      return i->second;
    std::string const img = _dir.path() + "/" + name;
    Outcome r = run({ mkbootimage_tool(), "build", "-o", img, "--loader", Loader, manifest });
    EXPECT_EQ(r.status, 0) << r.err;
    return _built[manifest] = img;
  }

  Temp_dir _dir;
  std::map<std::string, std::string> _built;
};

Images &images()
{
  static Images i;
  return i;
}

// One run of the tool, its standard output split into the console log and the summary.
struct Sim
{
  Outcome r;
  std::string console, summary;
  Json json;
  bool json_ok = false;

  bool has_line(std::string const &l) const
  {
    return ("\n" + summary).find("\n" + l + "\n") != std::string::npos;
  }
};

Sim simulate(std::vector<std::string> args)
{
  args.insert(args.begin(), Tool);
  Sim s;
  s.r = run(args);
  bool const json = std::find(args.begin(), args.end(), "--json") != args.end();
  if (json)
    {
      s.json_ok = Json_parser(s.r.out).parse(&s.json);
      s.console = s.json["console"].s;
    }
  else
    {
      size_t h = s.r.out.find(Heading);
      s.console = s.r.out.substr(0, h);
      if (h != std::string::npos)
        s.summary = s.r.out.substr(h + Heading.size());
    }
  return s;
}

// The log with its build line masked: the simulator's loader is built for the host.
std::string masked(std::string const &log)
{
  return std::regex_replace(log, std::regex("\n  Build: #[^\r\n]*"), "\n  Build: (masked)");
}

// The board's device tree, and where QEMU puts it on the board's 512 MiB, as bootsim does.
std::string const Board_tree = NQ_REAL_TREES "/imx6ul-14x14-evk.dtb";

// The emulated board's expected log `name` for the image `img`, its placeholders filled in as
// the boot tests fill them, the board's tree handed over where QEMU puts it on 512 MiB (the
// loader's part of the log does not show the tree's bytes, only its size).
std::string board_log(std::string const &name, std::string const &img)
{
  Outcome r = run({ Log_fill, "--loader", Loader, "--image", img, "--dtb", Board_tree, "--dtb-at",
                    "0x88000000", "--dtb-ram", "0x80000000:0x20000000", "--dtb-model",
                    "Freescale i.MX6 UltraLite 14x14 EVK Board", Logs + "/" + name });
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The values that follow from the loader's link and the image's layout, by the names of the
// expected logs' placeholders.
std::map<std::string, uint64_t> link_values(std::string const &img)
{
  Outcome r = run({ Log_fill, "--loader", Loader, "--image", img, "--names" });
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, uint64_t> v;
  std::istringstream in(r.out);
  std::string name, value;
  while (in >> name >> value)
    v[name] = strtoull(value.c_str(), nullptr, 16);
  return v;
}

// The emulated board's log up to the loader's last line, "  Starting kernel ...".
std::string loader_part(std::string const &log)
{
  size_t s = log.find("\r\n  Starting kernel ");
  EXPECT_NE(s, std::string::npos);
  return log.substr(0, log.find("\r\n", s + 2) + 2);
}

std::string read_text(std::string const &path)
{
  Bytes b = read_bytes(path);
  return std::string(b.begin(), b.end());
}

// The summary's console line of `s` must give `bytes` and the time the line took for them. At
// 115200 baud a byte of 8N1 takes 10 bit times, 86805.6 ns. The loader's console hands the UART
// one byte at a time and waits for it to leave the line: one read of USR1 finds the FIFO ready,
// the byte is written, and USR2 is read until TXDC. Each read takes 100 ns, so the stop bit
// ends during the 869th read of USR2: a byte every 870 reads. The time runs from the first
// byte's write to the end of the last one's stop bit. `json`, a --json run of the same boot,
// must give the same figures.
void expect_console_time(Sim const &s, Sim const &json, unsigned long bytes)
{
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      s.summary, m,
      std::regex("(^|\n)console: ([0-9]+) bytes, ([0-9]+\\.[0-9]) ms at 115200 baud\n")))
      << s.summary;
  EXPECT_EQ(std::stoul(m[2]), bytes);
  long const tenths = std::lround(std::stod(m[3]) * 10);

  ASSERT_TRUE(json.json_ok) << json.r.out;
  Json const &l = json.json["console_line"];
  // In units of 1/115200 ns, where a bit lasts 1e9 of them.
  uint64_t const frame = 10 * 1000000000ULL, read = 100 * 115200ULL;
  uint64_t const reads_per_byte = (frame + read - 1) / read + 1;
  ASSERT_GT(bytes, 0u);
  uint64_t const ns = l["time_ns"].n;
  EXPECT_EQ(l["bytes"].n, bytes);
  EXPECT_EQ(ns, (bytes - 1) * reads_per_byte * 100 + frame / 115200);
  EXPECT_NEAR(tenths, ns / 1e5, 0.5) << "the summary shows the same time";
  EXPECT_EQ(l["baud"].n, 115200u);
  EXPECT_EQ(l["bits_per_byte"].n, 10u);
  EXPECT_EQ(l["lost"].n, 0u);
}

class Bootsim : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(exists(Tool)) << "build the host tools first";
    ASSERT_TRUE(exists(Loader)) << "build the board first";
  }
};

// ---- whole boots ------------------------------------------------------------------------------

// What the demo kernel and the root task report about their records, from the tool's JSON,
// in the lines of their report.
std::vector<std::string> report_lines(Json const &j)
{
  std::vector<std::string> l;
  Json const &kip = j["kip"];
  l.push_back("kip: " + hex8(kip["address"].n));
  l.push_back("kip.magic: " + hex8(kip["magic"].n));
  l.push_back("kip.version: " + hex8(kip["version"].n));
  l.push_back("kip.mem_info: " + hex8(kip["mem_info"].n));
  for (size_t i = 0; i < kip["memory"].items.size(); ++i)
    {
      Json const &d = kip["memory"][i];
      l.push_back("kip.mem[" + std::to_string(i) + "]: type=" + d["type"].s
                  + " sub=" + std::to_string(d["sub_type"].n) + " first=" + hex8(d["first"].n)
                  + " last=" + hex8(d["last"].n));
    }
  l.push_back("kip.mem.count: " + std::to_string(kip["memory"].items.size()));
  l.push_back("kip.sigma0: ip=" + hex8(kip["sigma0"]["ip"].n)
              + " sp=" + hex8(kip["sigma0"]["sp"].n));
  l.push_back("kip.root: ip=" + hex8(kip["root"]["ip"].n) + " sp=" + hex8(kip["root"]["sp"].n));
  l.push_back("kip.user_ptr: " + hex8(kip["user_ptr"].n));
  l.push_back("kip.platform: \"" + kip["platform"].s + "\"");
  l.push_back("kip.midr: " + hex8(kip["midr"].n));
  l.push_back("kip.mpidr: " + hex8(kip["mpidr"].n));
  for (size_t i = 0; i < kip["strings"].items.size(); ++i)
    l.push_back("kip.string[" + std::to_string(i) + "]: \"" + kip["strings"][i].s + "\"");

  Json const &o = j["kernel_options"];
  l.push_back("kopts: " + hex8(o["address"].n));
  l.push_back("kopts.magic: " + hex8(o["magic"].n));
  l.push_back("kopts.version: " + std::to_string(o["version"].n));
  l.push_back("kopts.flags: " + hex8(o["flags"].n));
  l.push_back("kopts.kmemsize: " + std::to_string(o["kmemsize"].n));
  for (char const *f : { "variant", "base_baud", "baud", "irqno", "reg_shift", "access_type" })
    l.push_back(std::string("kopts.uart.") + f + ": " + std::to_string(o["uart"][f].n));
  char b[40];
  snprintf(b, sizeof(b), "0x%016llx", (unsigned long long)o["uart"]["base_address"].n);
  l.push_back(std::string("kopts.uart.base_address: ") + b);
  l.push_back("kopts.kmon_cmd: \"" + o["kmon_cmd"].s + "\"");
  l.push_back("kopts.tbuf_entries: " + std::to_string(o["tbuf_entries"].n));
  l.push_back("kopts.out_buf: " + std::to_string(o["out_buf"].n));

  Json const &mbi = j["mbi"];
  l.push_back("roottask.mbi: " + hex8(mbi["address"].n));
  l.push_back("roottask.mods: " + std::to_string(mbi["mods_count"].n));
  for (size_t i = 0; i < mbi["entries"].items.size(); ++i)
    {
      Json const &e = mbi["entries"][i];
      l.push_back("roottask.mod[" + std::to_string(i) + "]: kind=" + e["kind"].s
                  + " start=" + hex8(e["start"].n) + " end=" + hex8(e["end"].n) + " cmdline=\""
                  + e["cmdline"].s + "\"");
    }
  return l;
}

TEST_F(Bootsim, DemoBootsPrintWhatTheEmulatedBoardPrinted)
{
  struct Case
  {
    char const *manifest, *log, *kernel, *mode;
  } const cases[] = {
    { "demo.manifest", "demo.log", "demo_kernel.elf", "SVC" },
    { "demo_scan.manifest", "demo_scan.case", "demo_kernel_scan.elf", "SVC" },
    { "demo_reloc.manifest", "demo_reloc.case", "demo_kernel_reloc.elf", "SVC" },
    { "demo_hyp.manifest", "demo_hyp.case", "demo_kernel_hyp.elf", "HYP" },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.manifest);
      std::string const img = images().packed(c.manifest);
      std::string const board = board_log(c.log, img);
      Sim s = simulate({ "--dtb", Board_tree, img });
      ASSERT_EQ(s.r.status, 0) << s.r.err << s.r.out;
      EXPECT_EQ(s.r.err, "");
      EXPECT_EQ(masked(s.console), masked(loader_part(board)));

      std::smatch m;
      ASSERT_TRUE(std::regex_search(s.console, m, std::regex("  Starting kernel \\S+ at (\\w+)")));
      EXPECT_TRUE(s.has_line("end: kernel entered at 0x" + m[1].str() + " in " + c.mode + " mode ("
                             + c.kernel + ")"))
          << s.summary;

      // The records, as the kernel and the root task on the board reported receiving them.
      Sim j = simulate({ "--dtb", Board_tree, "--json", "-", img });
      ASSERT_TRUE(j.json_ok) << j.r.out;
      EXPECT_EQ(j.r.status, 0);
      EXPECT_EQ(j.console, s.console);
      EXPECT_EQ(j.json["end"]["kind"].s, "kernel");
      EXPECT_EQ(hex8(j.json["end"]["entry"].n), "0x" + m[1].str());
      EXPECT_EQ(j.json["end"]["mode"].s, c.mode);
      EXPECT_EQ(j.json["exit_status"].n, 0u);
      std::string const report = std::regex_replace(board, std::regex(" crc32=0x[0-9a-f]{8}"), "");
      for (std::string const &l : report_lines(j.json))
        EXPECT_NE(report.find("\r\n" + l + "\r\n"), std::string::npos) << "not reported: " << l;
    }
}

// The image information record of a packed image, as the image tool filled it.
Image_info image_info_of_bytes(Bytes const &b)
{
  size_t const at = std::search(b.begin(), b.end(), Image_info_magic,
                                Image_info_magic + sizeof(Image_info_magic))
                    - b.begin();
  Image_info i;
  memcpy(&i, b.data() + at, sizeof(i));
  return i;
}

Image_info image_info_of(std::string const &img)
{
  return image_info_of_bytes(read_bytes(img));
}

TEST_F(Bootsim, SummaryShowsWhereEverythingLanded)
{
  std::string const img = images().packed("demo.manifest");
  // Where the modules lie in the image follows from the loader's size: the kernel's record
  // gives its start relative to the record, the configuration ends the image.
  Bytes const b = read_bytes(img);
  Image_info const info = image_info_of(img);
  Mod_header h;
  memcpy(&h, b.data() + info.module_header, sizeof(h));
  uint64_t const record = info.module_header + h.mods;
  Mod_info kernel;
  memcpy(&kernel, b.data() + record, sizeof(kernel));
  unsigned long const payload = 0x81000000 + record + kernel.start;
  unsigned long const cfg = 0x81000000 + b.size() - 179;
  // What follows from the demo programs' builds: their sizes, where the mover puts them.
  std::map<std::string, uint64_t> link = link_values(img);
  char kernel_line[120];
  snprintf(kernel_line, sizeof(kernel_line), "   0 kernel   %-24s %8llu bytes  ", "demo_kernel.elf",
           static_cast<unsigned long long>(link["mod00_size"]));
  Sim s = simulate({ img });
  ASSERT_EQ(s.r.status, 0) << s.r.err;
  for (std::string const &l : {
           "image: " + img + ", " + std::to_string(read_bytes(img).size()) + " bytes at 0x81000000-"
               + hex8(0x81000000 + read_bytes(img).size() - 1),
           std::string("loader command line: \"bootstrap -modaddr 0x01100000\""),
           std::string("board: i.MX 6UL, 512 MiB of RAM at 0x80000000, entered in HYP mode"),
           std::string("RAM (list 'RAM'):"),
           std::string("  [0x80000000, 0x8fffffff] 0x10000000  ram    .ram"),
           std::string("regions (list 'regions'):"),
           std::string("modules (where the image holds them -> where they are now):"),
           kernel_line + hex8(payload) + " -> 0x81100000",
           "   4 module   demo.cfg                      179 bytes  " + hex8(cfg) + " -> "
               + hex8(link["mod04_moved_start"]),
           std::string("module information record at 0x80000000: 5 entries at 0x80000030, flags "
                       "0x0, cmdline 0x00000000"),
           "   3 module   [" + hex8(link["mod03_moved_start"]) + ", "
               + hex8(link["mod03_moved_end"]) + ") \"demo_hello.elf\"",
           std::string("kernel info page at 0x80101000: magic 0x4be6714e, version 0x87de4444"),
           std::string(
               "  sigma0 ip 0x80400000 sp 0x80480000, root task ip 0x80500000 sp 0x80580000"),
           std::string("  module information record (user_ptr) 0x80000000"),
           std::string("  platform \"imx6ul\", MIDR 0x410fc075, MPIDR 0x80000000"),
           std::string("  strings: \"Nq demo kernel 1.0\" \"demo:report\" \"utest_opts=demo"
                       "            \""),
           std::string("  memory descriptors: 7"),
           "     2 reserved     sub 0  0x80100000-" + hex8((link["mod00_load_end"] - 1) | 0x3ff),
           std::string("kernel options at 0x80102003: magic 0x4e714b43, version 3"),
           std::string("  flags 0x00fe0000: kmemsize tbuf_entries out_buf uart_baud uart_base "
                       "uart_irq kmon_cmd"),
           std::string("  kmemsize 33554432, tbuf_entries 128, out_buf 8192, kmon_cmd \"help\""),
           std::string("  uart: base 0x0000000002020000, access type 2, baud 115200, irq 58, "
                       "reg_shift 0, variant 0, base_baud 0"),
           std::string("  core_spin_addr 0x0000000000000000"),
       })
    EXPECT_TRUE(s.has_line(l)) << "missing: " << l << "\n" << s.summary;

  // The seven descriptors the count announces follow it, numbered from 0, and no more.
  size_t const descriptors = s.summary.find("  memory descriptors: 7\n");
  ASSERT_NE(descriptors, std::string::npos);
  std::istringstream rows(s.summary.substr(descriptors));
  std::string row;
  std::getline(rows, row);
  unsigned listed = 0;
  for (; std::getline(rows, row) && row.rfind("    ", 0) == 0; ++listed)
    EXPECT_EQ(std::stoul(row.substr(4, 3)), listed) << row;
  EXPECT_EQ(listed, 7u) << s.summary;

  // The region list at the end, every entry as the loader's own dump showed it.
  std::smatch m;
  std::string dump = s.console.substr(s.console.find("Regions of list 'regions'"));
  std::regex const entry(
      "    \\[ *([0-9a-f]+), *([0-9a-f]+)\\] \\{ *([0-9a-f]+)\\} (\\w+) +(\\S+)\r\n");
  unsigned entries = 0;
  for (; std::regex_search(dump, m, entry); dump = m.suffix(), ++entries)
    {
      std::regex const line("  \\[0x0*" + m[1].str() + ", 0x0*" + m[2].str() + "\\] +0x"
                            + m[3].str() + "  \\w+ +\\." + "?" + m[5].str() + "( \\(sub \\d\\))?");
      EXPECT_TRUE(std::regex_search(s.summary, line)) << m[0] << s.summary;
    }
  EXPECT_EQ(entries, 8u);

  // The console time counts what the simulated loader sent, whose build line the log shows as
  // the image's: the two differ only in the build number and the compiler.
  ASSERT_TRUE(std::regex_search(s.console, m, std::regex("\n(  Build: #[^\r\n]*)\r\n")));
  std::string const image_line = m[1];
  ASSERT_TRUE(std::regex_search(s.summary, m, std::regex("\nconsole: ([0-9]+) bytes")));
  unsigned long const sent = std::stoul(m[1]);
  size_t const own_line = sent + image_line.size() - s.console.size();
  size_t const without_number = strlen("  Build: # 2026-12-21 02:14:51 UTC, " __VERSION__);
  EXPECT_GT(own_line, without_number) << s.summary;
  EXPECT_LE(own_line, without_number + 10) << s.summary;
  expect_console_time(s, simulate({ "--json", "-", img }), sent);

  // Only the console log.
  Sim quiet = simulate({ "--no-summary", img });
  EXPECT_EQ(quiet.r.out, s.console);
  Sim lf = simulate({ "--strip-cr", "--no-summary", img });
  EXPECT_EQ(lf.r.out, std::regex_replace(s.console, std::regex("\r\n"), "\n"));
}

// Where the simulation may not show what the board would do, the summary and the JSON say so.
TEST_F(Bootsim, WarnsWhereTheBoardMayDoOtherwise)
{
  // The loader's RAM map beyond the board's RAM.
  std::string const beyond
      = "the loader's RAM map reaches 0x83ffffff, beyond the board's 32 MiB of RAM (up to "
        "0x81ffffff): on the board that memory wraps around onto lower addresses";
  // The image's loader of another build than the simulated one: its build line's number,
  // all nines in its place (all eights were it all nines).
  std::string const other = images().changed("other_build.img", [](Bytes &b) {
    std::string const mark = "  Build: #";
    auto at = std::search(b.begin(), b.end(), mark.begin(), mark.end());
    ASSERT_NE(at, b.end());
    auto const digits = at + mark.size(), end = std::find(digits, b.end(), ' ');
    bool const nines = std::all_of(digits, end, [](uint8_t c) { return c == '9'; });
    std::fill(digits, end, nines ? '8' : '9');
  });
  std::regex const another("the image's loader is build #([0-9]+), the simulated loader build "
                           "#([0-9]+): where their sources differ, so may what they do");
  struct Case
  {
    std::vector<std::string> args;
    std::function<bool(std::string const &)> is_warning;
  } const cases[] = {
    { { "--ram", "32M", images().with_loader_args("-mem=64M@0x80000000") },
      [&](std::string const &w) { return w == beyond; } },
    { { other },
      [&](std::string const &w) {
        std::smatch n;
        return std::regex_match(w, n, another) && n[1] != n[2]
               && n[1].str().find_first_not_of(n[1].str()[0]) == std::string::npos;
      } },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.args.back());
      Sim const s = simulate(c.args);
      EXPECT_EQ(s.r.status, 0) << s.r.err;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(s.summary, m, std::regex("\nwarning: ([^\n]*)\n")))
          << s.summary;
      EXPECT_TRUE(c.is_warning(m[1].str())) << m[1];
      std::vector<std::string> json_args = c.args;
      json_args.insert(json_args.begin(), { "--json", "-" });
      Sim const j = simulate(json_args);
      ASSERT_TRUE(j.json_ok);
      ASSERT_EQ(j.json["warnings"].items.size(), 1u);
      EXPECT_EQ(j.json["warnings"][0].s, m[1].str());
    }
}

TEST_F(Bootsim, RamProbeSeesTheBoardsRam)
{
  struct Case
  {
    char const *ram, *line;
  } const cases[] = {
    { "32M", "  Memory size is 32MB (Limited by Scan) (80000000 - 81ffffff)" },
    { "64M", "  Memory size is 64MB (Limited by Scan) (80000000 - 83ffffff)" },
    { "--ram=128M", "  Memory size is 128MB (Limited by Scan) (80000000 - 87ffffff)" },
    { "0x10000000", "  Memory size is 256MB (80000000 - 8fffffff)" },
    // The probe stops at 256 MB.
    { "512M", "  Memory size is 256MB (80000000 - 8fffffff)" },
  };
  std::string const img = images().packed("demo.manifest");
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.ram);
      Sim s
          = strncmp(c.ram, "--", 2) ? simulate({ "--ram", c.ram, img }) : simulate({ c.ram, img });
      EXPECT_EQ(s.r.status, 0) << s.r.err;
      EXPECT_NE(s.console.find(std::string("\r\n") + c.line + "\r\n"), std::string::npos)
          << s.console;
    }
}

// What the firmware leaves in r2: QEMU's ATAG list without a tree; a tree where QEMU puts it
// (RAM base + min(128 MiB, RAM / 2)), its memory node set to the simulated RAM; a tree the
// image lies over, as the entry code's move lies over it on the board.
TEST_F(Bootsim, HandsTheFirmwaresTreeOverInR2)
{
  std::string const img = images().packed("demo.manifest");
  std::string const tree = std::string(NQ_FDT_TREES) + "/handoff.dtb";
  size_t const size = read_bytes(tree).size();
  std::string const sized = " [" + std::to_string(size) + " bytes]";
  std::string const reserving = std::string(NQ_FDT_TREES) + "/reservations.dtb";
  size_t const reserving_size = read_bytes(reserving).size();
  char loader[64]; // the image at its link address, as the entry code moves it
  snprintf(loader, sizeof(loader), "81000000 - %08zx", 0x81000000 + read_bytes(img).size() - 1);
  struct Case
  {
    std::vector<std::string> args;
    std::vector<std::string> lines; // of the console, in order
    std::string summary;
  } const cases[] = {
    { {},
      { "  No device tree at r2 80000100: ATAGs", "  Memory size is 256MB (80000000 - 8fffffff)" },
      "device tree: none, r2 0x80000100 points at an ATAG list" },
    // The tree's two banks of 256 MiB become the RAM: the first 64 MiB, the second size 0.
    { { "--ram", "64M", "--dtb", tree },
      { "  Device tree at 82000000" + sized,
        "  Memory size is 64MB from the device tree (80000000 - 83ffffff)", "  Total RAM: 64MB" },
      "device tree: " + std::to_string(size)
          + " bytes at 0x82000000 in r2, its memory node set to the simulated RAM" },
    { { "--dtb", tree },
      { "  Device tree at 88000000" + sized,
        "  Memory size is 512MB from the device tree (80000000 - 9fffffff)" },
      "device tree: " + std::to_string(size)
          + " bytes at 0x88000000 in r2, its memory node set to the simulated RAM" },
    // The loader's formatter prints 64-bit values whole: a reservation above 4 GiB.
    { { "--dtb", reserving },
      { "  Device tree at 88000000 [" + std::to_string(reserving_size) + " bytes]",
        "  Device tree: reservation 100000000 - 100000fff above 4 GiB left out" },
      "device tree: " + std::to_string(reserving_size)
          + " bytes at 0x88000000 in r2, its memory node set to the simulated RAM" },
    { { "--dtb", tree, "--dtb-at", "0x81000100" },
      { "  No device tree at r2 81000100: overwritten by the loader at " + std::string(loader),
        "  Memory size is 256MB (80000000 - 8fffffff)" },
      "device tree: " + std::to_string(size)
          + " bytes at 0x81000100 in r2, overwritten by the image at its link address" },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.summary);
      std::vector<std::string> args = c.args;
      args.push_back(img);
      Sim s = simulate(args);
      EXPECT_EQ(s.r.status, 0) << s.r.err;
      size_t from = 0;
      for (std::string const &l : c.lines)
        {
          size_t const at = s.console.find("\r\n" + l + "\r\n", from);
          EXPECT_NE(at, std::string::npos) << l << "\n" << s.console;
          from = at == std::string::npos ? from : at;
        }
      EXPECT_TRUE(s.has_line(c.summary)) << s.summary;
    }
  // The tree in the JSON, and refused placements.
  Sim j = simulate({ "--dtb", tree, "--json", "-", img });
  ASSERT_TRUE(j.json_ok);
  EXPECT_EQ(j.json["device_tree"]["address"].n, 0x88000000u);
  EXPECT_EQ(j.json["device_tree"]["size"].n, size);
  EXPECT_TRUE(j.json["device_tree"]["memory_node_set"].b);
  struct Bad
  {
    std::vector<std::string> args;
    std::string message;
  } const bad[] = {
    { { "--dtb-at", "0x88000000", img }, "bootsim: --dtb-at without --dtb" },
    { { "--dtb", tree, "--dtb-at", "0x7ffff000", img }, "bootsim: --dtb-at 0x7ffff000: the tree" },
    { { "--ram", "64M", "--dtb", tree, "--dtb-at", "0x83ffff00", img },
      "bootsim: --dtb-at 0x83ffff00: the tree" },
    { { "--dtb", "/nonexistent.dtb", img }, "bootsim: --dtb /nonexistent.dtb: " },
    { { "--ram", "32M", "--dtb", images().file("half_and_one.dtb"), img },
      "bootsim: --dtb " + images().file("half_and_one.dtb") + ": larger than half the RAM" },
  };
  // Where QEMU puts a tree, half the RAM is the most it holds; one byte more is refused.
  write_bytes(images().file("half.dtb"), Bytes(16UL << 20));
  write_bytes(images().file("half_and_one.dtb"), Bytes((16UL << 20) + 1));
  EXPECT_EQ(simulate({ "--ram", "32M", "--dtb", images().file("half.dtb"), img }).r.status, 0);
  for (Bad const &b : bad)
    {
      SCOPED_TRACE(b.message);
      Sim s = simulate(b.args);
      EXPECT_EQ(s.r.status, 2);
      EXPECT_NE(s.r.err.find(b.message), std::string::npos) << s.r.err;
    }
}

// ---- runs that do not reach the kernel
// ------------------------------------------------------------

TEST_F(Bootsim, FatalErrorWaitsForAKeyThenReboots)
{
  std::string const img = images().with_loader_args("-modaddr 0x7fffffff");
  std::string const fatal = "  Total RAM: 256MB\r\nBogus '-modaddr 0x7fffffff' parameter\r\n\r\n"
                            + std::string(Reboot_notice);

  Sim s = simulate({ img });
  EXPECT_EQ(s.r.status, 1);
  EXPECT_EQ(s.console.substr(s.console.size() - std::min(s.console.size(), fatal.size())), fatal);
  std::string const end = "fatal error: \"Bogus '-modaddr 0x7fffffff' parameter\"; the loader "
                          "waits for a key to reboot and none is left (--keys gives it keys)";
  EXPECT_TRUE(s.has_line("end: " + end)) << s.summary;
  EXPECT_TRUE(s.has_line("kernel records: not handed over (the run ended before the kernel was "
                         "entered)"));
  EXPECT_EQ(s.r.err, "bootsim: " + img + ": " + end + "\n");

  Sim keyed = simulate({ "--keys", "x", "--json", "-", img });
  ASSERT_TRUE(keyed.json_ok) << keyed.r.out;
  EXPECT_EQ(keyed.r.status, 1);
  EXPECT_EQ(keyed.console, s.console + "Rebooting.\r\n\r\n");
  Json const &e = keyed.json["end"];
  EXPECT_EQ(e["kind"].s, "reboot");
  EXPECT_TRUE(e["fatal"].b);
  EXPECT_EQ(e["fatal_message"].s, "Bogus '-modaddr 0x7fffffff' parameter");
  EXPECT_TRUE(e["reboot"]["psci_system_reset"].b);
  EXPECT_TRUE(e["reboot"]["watchdog_armed"].b);
  EXPECT_EQ(e["reboot"]["watchdog_control"].n, 0x0034u) << "shortest time-out, enabled";
  EXPECT_EQ(keyed.json["board"]["keys_left"].s, "");
  EXPECT_EQ(keyed.json["exit_status"].n, 1u);
  EXPECT_EQ(keyed.json["kip"].kind, Json::Null);
  EXPECT_EQ(keyed.json["modules"].items.size(), 4u) << "the module table was read";
}

// A failed assertion prints its report line and then "Assertion": the report line, which says
// what failed and where, is the fatal message. A kernel whose descriptor area lies inside the
// info page's fixed part fails one.
TEST_F(Bootsim, FailedAssertionIsNamedByItsReportLine)
{
  std::string const img
      = images().with("-modaddr 0x01100000", Demo_dir + "/demo_kernel_mem_offset.elf",
                      Demo_dir + "/demo_roottask.elf");
  Sim s = simulate({ "--json", "-", img });
  ASSERT_TRUE(s.json_ok) << s.r.out;
  EXPECT_EQ(s.r.status, 1);
  Json const &e = s.json["end"];
  EXPECT_EQ(e["kind"].s, "waits-for-key");
  EXPECT_TRUE(e["fatal"].b);
  std::string const &m = e["fatal_message"].s;
  EXPECT_TRUE(std::regex_match(m, std::regex("\\S*init_kip:[0-9]+: .+: Assertion `.+' failed\\.")))
      << m;
  EXPECT_NE(s.console.find("\r\n" + m + "\r\nAssertion\r\n"), std::string::npos) << s.console;
}

TEST_F(Bootsim, WaitOptionHoldsTheBootUntilAKey)
{
  std::string const img = images().with_loader_args("-wait");
  Sim none = simulate({ img });
  EXPECT_EQ(none.r.status, 1);
  EXPECT_EQ(none.console, "\r\nNq Bootstrapper is waiting for key input to continue...\r\n");
  EXPECT_TRUE(none.has_line("end: the loader waits for a key and none is left (--keys gives it "
                            "keys)"))
      << none.summary;
  expect_console_time(none, simulate({ "--json", "-", img }), none.console.size());

  Sim keyed = simulate({ "--keys", "ab", img });
  EXPECT_EQ(keyed.r.status, 0) << keyed.r.err;
  EXPECT_NE(keyed.console.find("continue...\r\n    ...going on.\r\n"), std::string::npos);
  EXPECT_TRUE(keyed.has_line(
      "board: i.MX 6UL, 512 MiB of RAM at 0x80000000, entered in HYP mode, keys: 2 given, 1 left"))
      << keyed.summary;
}

TEST_F(Bootsim, VerifyOptionChecksTheModulesDigests)
{
  std::string const img = images().with_loader_args("-verify");
  Sim good = simulate({ img });
  EXPECT_EQ(good.r.status, 0) << good.r.err;
  EXPECT_NE(good.console.find("  Total RAM: 256MB\r\n  Verified the MD5 digests of 4 modules\r\n"
                              "  Scanning "),
            std::string::npos)
      << good.console;

  // The image's last byte is the last module's, the configuration file's.
  Bytes b = read_bytes(img);
  b.back() ^= 0x01;
  std::string const flipped = images().file("verify_flipped.img");
  write_bytes(flipped, b);
  Bytes cfg = read_bytes(Demo_dir + "/demo.cfg");
  cfg.back() ^= 0x01;
  write_bytes(images().file("flipped.cfg"), cfg);
  auto digest = [](std::string const &path) {
    Outcome r = run({ "md5sum", path });
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, 32);
  };
  std::string const message
      = "Module 3 (demo.cfg): MD5 digest " + digest(images().file("flipped.cfg"))
        + " of its contents does not match the recorded " + digest(Demo_dir + "/demo.cfg");
  Sim bad = simulate({ "--keys", "x", flipped });
  EXPECT_EQ(bad.r.status, 1);
  EXPECT_NE(bad.console.find("  Total RAM: 256MB\r\n" + message + "\r\n" + Reboot_notice
                             + "Rebooting.\r\n"),
            std::string::npos)
      << bad.console;
  EXPECT_TRUE(bad.has_line("end: fatal error: \"" + message
                           + "\"; reboot requested: watchdog armed (WCR "
                             "0x0034), PSCI SYSTEM_RESET"))
      << bad.summary;
}

TEST_F(Bootsim, EntryModeDecidesTheSwitch)
{
  struct Case
  {
    char const *manifest;
    int status;
    char const *end;
  } const cases[] = {
    // Already in SVC: no switch back.
    { "demo.manifest", 0, "end: kernel entered at 0x80100000 in SVC mode (demo_kernel.elf)" },
    // The board cannot enter HYP mode.
    { "demo_hyp.manifest", 1,
      "end: fatal error: \"No switching functionality available on this platform.\"; the loader "
      "waits for a key to reboot and none is left (--keys gives it keys)" },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.manifest);
      Sim s = simulate({ "--mode", "svc", images().packed(c.manifest) });
      EXPECT_EQ(s.r.status, c.status);
      EXPECT_EQ(s.console.find("switching back"), std::string::npos);
      EXPECT_TRUE(s.has_line(c.end)) << s.summary;
      EXPECT_TRUE(s.has_line("board: i.MX 6UL, 512 MiB of RAM at 0x80000000, entered in SVC mode"));
    }
}

void point_kernel_name_at_0x1000(Bytes &b)
{
  size_t const info = std::search(b.begin(), b.end(), Image_info_magic,
                                  Image_info_magic + sizeof(Image_info_magic))
                      - b.begin();
  Image_info i;
  memcpy(&i, b.data() + info, sizeof(i));
  Mod_header h;
  memcpy(&h, b.data() + i.module_header, sizeof(h));
  uint64_t const record = i.module_header + h.mods;
  uint64_t const name = 0x1000 - (0x81000000 + record); // relative to the record
  memcpy(b.data() + record + offsetof(Mod_info, name), &name, sizeof(name));
}

TEST_F(Bootsim, StopsWhereTheSimulationCannotFollow)
{
  struct Case
  {
    std::string image, end;
  } const cases[] = {
    { images().with_loader_args("-mem=16M@0x10000000"),
      "end: stopped: the loader's RAM map holds [0x10000000, 0x10ffffff], outside the simulated "
      "RAM [0x80000000, 0x9fffffff]" },
    // A name outside the image: the loader's start-up step refuses it before anything reads it.
    { images().changed("wild.img", point_kernel_name_at_0x1000),
      "end: fatal error: \"Module 0 (?): name at 1000 not inside the image's payload\"; the "
      "loader waits for a key to reboot and none is left (--keys gives it keys)" },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.image);
      Sim s = simulate({ c.image });
      EXPECT_EQ(s.r.status, 1) << s.r.err;
      EXPECT_TRUE(s.has_line(c.end)) << s.r.out;
      EXPECT_EQ(s.r.err, "bootsim: " + c.image + ": " + c.end.substr(5) + "\n");
    }
}

// The module table must lie in the file for the simulation to start: one whose records end
// on the file's last byte does, and the loader itself judges it (here: records beyond the
// payload); one more record than the file holds is refused before the run.
TEST_F(Bootsim, ModuleRecordsMayEndOnTheFilesLastByte)
{
  // The file padded to a whole number of records behind the first, num_mods set to them all.
  auto records_to_the_end = [](unsigned more) {
    return [more](Bytes &b) {
      Image_info const i = image_info_of_bytes(b);
      Mod_header h;
      memcpy(&h, b.data() + i.module_header, sizeof(h));
      uint64_t const records = i.module_header + h.mods;
      b.resize(records
               + (b.size() - records + sizeof(Mod_info) - 1) / sizeof(Mod_info) * sizeof(Mod_info));
      uint32_t const n = uint32_t((b.size() - records) / sizeof(Mod_info)) + more;
      memcpy(b.data() + i.module_header + offsetof(Mod_header, num_mods), &n, sizeof(n));
    };
  };
  std::string const to_the_end = images().changed("records_end.img", records_to_the_end(0));
  Sim const judged = simulate({ to_the_end });
  EXPECT_EQ(judged.r.status, 1) << judged.r.err;
  EXPECT_NE(judged.r.err.find("fatal error: \"Module table at "), std::string::npos)
      << judged.r.err;
  std::string const past = images().changed("records_past.img", records_to_the_end(1));
  Sim const refused = simulate({ past });
  EXPECT_EQ(refused.r.status, 2);
  EXPECT_NE(refused.r.err.find("module records at offset "), std::string::npos) << refused.r.err;
  EXPECT_NE(refused.r.err.find(" do not lie inside the image\n"), std::string::npos)
      << refused.r.err;
}

// The firmware puts the whole file into RAM, bytes behind the payload too: a file that would
// reach past the board's RAM is refused before the run.
TEST_F(Bootsim, RefusesAFileLargerThanTheBoardsRam)
{
  // 16 MiB of zeros behind the demo image: its payload fits 32 MiB of RAM, the file does not.
  std::string const padded
      = images().changed("padded.img", [](Bytes &b) { b.resize(b.size() + (16u << 20)); });
  size_t const size = read_bytes(padded).size();
  Sim const s = simulate({ "--ram", "32M", padded });
  EXPECT_EQ(s.r.status, 2);
  EXPECT_EQ(s.r.err, "bootsim: " + padded + ": the image (0x81000000-" + hex8(0x81000000 + size - 1)
                         + ") does not fit in the board's 32 MiB of RAM (0x80000000-0x81ffffff)\n");
  EXPECT_EQ(s.r.out, "");
  EXPECT_EQ(simulate({ "--ram", "64M", padded }).r.status, 0);
}

// The CPU start-up code, where the other CPUs park: its park loop ("wfi", then "b" back to
// it) is looked for in the 0x100 bytes from the code's start, which the loader's link gives.
TEST_F(Bootsim, FindsTheParkLoopInTheStartUpCodeOnly)
{
  std::string const demo = images().packed("demo.manifest");
  std::map<std::string, uint64_t> link = link_values(demo);
  size_t const start = link["cpu_boot_start"] - 0x81000000,
               loop = link["cpu_boot_end"] - 8 - 0x81000000;
  Bytes const park = { 0x03, 0xf0, 0x20, 0xe3, 0xfd, 0xff, 0xff, 0xea }; // wfi; b .-4
  Bytes const b = read_bytes(demo);
  ASSERT_TRUE(std::equal(park.begin(), park.end(), b.begin() + loop));
  // The loop moved to `at` bytes behind the start: its place gets a "nop" and a "b" .-4.
  auto moved_to = [&](size_t at) {
    return [=](Bytes &img) {
      Bytes const nop = { 0x00, 0xf0, 0x20, 0xe3 };
      std::copy(nop.begin(), nop.end(), img.begin() + loop);
      std::copy(park.begin(), park.end(), img.begin() + start + at);
    };
  };
  std::string const last_word = images().changed("park_0xf8.img", moved_to(0xf8));
  Sim const found = simulate({ "--json", "-", last_word });
  EXPECT_EQ(found.r.status, 0) << found.r.err;
  std::string const beyond = images().changed("park_0x100.img", moved_to(0x100));
  Sim const missed = simulate({ beyond });
  EXPECT_EQ(missed.r.status, 2);
  EXPECT_EQ(missed.r.err, "bootsim: " + beyond
                              + ": the entry code is not this loader's: no CPU start-up code "
                                "behind "
                              + hex8(start) + "\n");
}

// ---- bad input ----------------------------------------------------------------------------------

void no_zimage_magic(Bytes &b)
{
  b[Zimage_magic_offset] ^= 1;
}

void no_record(Bytes &b)
{
  auto i = std::search(b.begin(), b.end(), Image_info_magic,
                       Image_info_magic + sizeof(Image_info_magic));
  *i = 'x';
}

// The board record of the image's loader, changed in place.
template <typename F> void change_board(Bytes &b, F &&change)
{
  auto i = std::search(b.begin(), b.end(), Board_magic, Board_magic + sizeof(Board_magic));
  ASSERT_NE(i, b.end());
  Board r;
  memcpy(&r, &*i, sizeof(r));
  change(r);
  memcpy(&*i, &r, sizeof(r));
}

// The i.MX 7Dual's facts, as its manual gives them, in the demo image's record.
void board_of_the_7d(Bytes &b)
{
  change_board(b, [](Board &r) {
    memcpy(r.name, "imx7d", 6);
    r.uart_kind = 4; // the i.MX 7 family's reference clock
    r.uart_base = 0x30860000;
    r.wdog_base = 0x30280000;
  });
}

// The zImage header and the board record agree: only the simulated RAM does not hold it.
// The image and its board record both say it is linked at `a`.
void link_at(Bytes &b, uint32_t a)
{
  memcpy(b.data() + Zimage_start_offset, &a, sizeof(a));
  change_board(b, [&](Board &r) { r.link_address = a; });
}

void module_header_beyond_the_image(Bytes &b)
{
  size_t const info = std::search(b.begin(), b.end(), Image_info_magic,
                                  Image_info_magic + sizeof(Image_info_magic))
                      - b.begin();
  uint64_t const offset = b.size() - 8;
  memcpy(b.data() + info + offsetof(Image_info, module_header), &offset, sizeof(offset));
}

void no_branch_to_the_first_stage(Bytes &b)
{
  b[0x23] = 0;
}

// "b" to 4 bytes before the image's first byte.
void branch_to_before_the_image(Bytes &b)
{
  uint32_t const b_minus_44 = 0xeafffff5;
  memcpy(b.data() + 0x20, &b_minus_44, sizeof(b_minus_44));
}

// The board is the one the image's loader is built for: another board's record in the same
// image gives the same loader log, the other board's name and console in the kernel's records,
// and its watchdog in the reboot; and the emulator's entry mode for it.
TEST_F(Bootsim, SimulatesTheBoardOfTheImagesLoader)
{
  std::string const imx6ul = images().packed("demo.manifest");
  std::string const imx7d = images().changed("imx7d.img", board_of_the_7d);
  Sim a = simulate({ imx6ul }), b = simulate({ imx7d });
  EXPECT_EQ(b.r.status, 0) << b.r.err;
  EXPECT_EQ(b.console, a.console);
  EXPECT_TRUE(a.has_line("board: i.MX 6UL, 512 MiB of RAM at 0x80000000, entered in HYP mode"));
  EXPECT_TRUE(b.has_line("board: i.MX 7Dual, 512 MiB of RAM at 0x80000000, entered in HYP mode"))
      << b.summary;

  Sim j = simulate({ "--json", "-", imx7d });
  ASSERT_TRUE(j.json_ok) << j.r.out;
  EXPECT_EQ(j.json["board"]["name"].s, "imx7d");
  EXPECT_EQ(j.json["kip"]["platform"].s, "imx7d");
  EXPECT_EQ(j.json["kernel_options"]["uart"]["base_address"].n, 0x30860000u);

  Bytes fatal = read_bytes(images().with_loader_args("-modaddr 0x7fffffff"));
  board_of_the_7d(fatal);
  std::string const fatal_7d = images().file("fatal_7d.img");
  write_bytes(fatal_7d, fatal);
  Sim f = simulate({ "--keys", "x", "--json", "-", fatal_7d });
  ASSERT_TRUE(f.json_ok) << f.r.out;
  EXPECT_TRUE(f.json["end"]["reboot"]["watchdog_armed"].b);
  EXPECT_EQ(f.json["end"]["reboot"]["watchdog_control"].n, 0x0034u);

  // A board the simulator does not know: its record's name stands for it, entered in HYP mode.
  std::string const other = images().changed("other.img", [](Bytes &b) {
    change_board(b, [](Board &r) { memcpy(r.name, "nameless", 9); });
  });
  EXPECT_TRUE(simulate({ other }).has_line(
      "board: nameless, 512 MiB of RAM at 0x80000000, entered in HYP mode"));
}

TEST_F(Bootsim, RejectsFilesThatAreNoImageOfThisLoader)
{
  std::string const dir = images().file("a_folder");
  mkdir(dir.c_str(), 0700);
  std::string const empty = images().file("empty.img");
  write_text(empty, "");
  size_t const demo_size = read_bytes(images().packed("demo.manifest")).size();
  struct Case
  {
    std::string file, message;
  } const cases[] = {
    { images().file("missing.img"), "cannot read: No such file or directory" },
    { dir, "not a regular file" },
    { empty, "not a boot image: 0 bytes, too short for a zImage header" },
    { Demo_dir + "/demo.manifest",
      "not a boot image: no zImage magic (0x016f2818) at offset 0x24" },
    { images().changed("magic.img", no_zimage_magic),
      "not a boot image: no zImage magic (0x016f2818) at offset 0x24" },
    { images().changed("record.img", no_record),
      "not an image of this loader: no image information record" },
    { images().changed("low.img", [](Bytes &b) { link_at(b, 0x10000000); }),
      "the image (" + std::to_string(read_bytes(images().packed("demo.manifest")).size())
          + " bytes at its link address 0x10000000) does not lie inside the simulated RAM "
            "0x80000000-0x9fffffff" },
    // So high that the image's end lies past 4 GiB.
    { images().changed("high.img", [](Bytes &b) { link_at(b, 0xffffff00); }),
      "the image (" + std::to_string(read_bytes(images().packed("demo.manifest")).size())
          + " bytes at its link address 0xffffff00) does not lie inside the simulated RAM "
            "0x80000000-0x9fffffff" },
    // It starts in the simulated RAM and runs past its end.
    { images().changed("top.img", [](Bytes &b) { link_at(b, 0x9fffff00); }),
      "the image (" + std::to_string(demo_size)
          + " bytes at its link address 0x9fffff00) does not lie inside the simulated RAM "
            "0x80000000-0x9fffffff" },
    { images().changed("header_only.img", [](Bytes &b) { b.resize(Zimage_header_size); }),
      "not an image of this loader: no image information record" },
    { images().changed("half.img", [](Bytes &b) { b.resize(b.size() / 2); }),
      "truncated: the image ends at " + hex8(0x81000000 + demo_size) + " ("
          + std::to_string(demo_size) + " bytes), the file holds " + std::to_string(demo_size / 2)
          + " bytes" },
    { images().changed("short.img", [](Bytes &b) { b.pop_back(); }),
      "truncated: the image ends at " + hex8(0x81000000 + demo_size) + " ("
          + std::to_string(demo_size) + " bytes), the file holds " + std::to_string(demo_size - 1)
          + " bytes" },
    // The payload's end is the entry code's end slot, which the loader reads, whatever the
    // zImage header says.
    { images().changed("slot.img",
                       [](Bytes &b) {
                         size_t const slot = image_info_of_bytes(b).bin_addr_end_bin - 0x81000000;
                         uint32_t const end = 0x81000000 + b.size() + 0x1000;
                         memcpy(b.data() + slot + 4, &end, sizeof(end));
                       }),
      "truncated: the image ends at " + hex8(0x81000000 + demo_size + 0x1000) + " ("
          + std::to_string(demo_size + 0x1000) + " bytes), the file holds "
          + std::to_string(demo_size) + " bytes" },
    { images().changed("header.img", module_header_beyond_the_image),
      "the module header at offset " + hex8(read_bytes(images().packed("demo.manifest")).size() - 8)
          + " does not lie inside the image" },
    { images().changed("board.img",
                       [](Bytes &b) {
                         auto i = std::search(b.begin(), b.end(), Board_magic,
                                              Board_magic + sizeof(Board_magic));
                         *i = 'x';
                       }),
      "not an image of this loader: no board record" },
    // The simulated RAM moves to the board's RAM base, where the image must lie; it cannot lie
    // past 4 GiB.
    { images().changed(
          "board_ram.img",
          [](Bytes &b) { change_board(b, [](Board &r) { r.ram_base = 0x10000000; }); }),
      "the image (" + std::to_string(demo_size)
          + " bytes at its link address 0x81000000) does not lie inside the simulated RAM "
            "0x10000000-0x2fffffff" },
    { images().changed(
          "board_ram_top.img",
          [](Bytes &b) { change_board(b, [](Board &r) { r.ram_base = 0xf0000000; }); }),
      "the board record of \"imx6ul\" puts RAM at 0xf0000000: the RAM window "
      "0xf0000000-0x10fffffff runs past the 32-bit address space" },
    { images().changed(
          "board_link.img",
          [](Bytes &b) { change_board(b, [](Board &r) { r.link_address = 0x82000000; }); }),
      "the board record of \"imx6ul\" says the loader is linked at 0x82000000, the image "
      "starts at 0x81000000" },
    { images().changed(
          "board_uart.img",
          [](Bytes &b) { change_board(b, [](Board &r) { r.uart_base = 0x9fffc000; }); }),
      "the board record of \"imx6ul\" puts the UART at 0x9fffc000 and the watchdog at 0x020bc000: "
      "each needs 16384 bytes of its own outside RAM" },
    { images().changed(
          "board_wdog.img",
          [](Bytes &b) { change_board(b, [](Board &r) { r.wdog_base = 0x02022000; }); }),
      "the board record of \"imx6ul\" puts the UART at 0x02020000 and the watchdog at 0x02022000: "
      "each needs 16384 bytes of its own outside RAM" },
    // A block that reaches into RAM from below, and one that crosses the end of the address
    // space, count as much as one inside.
    { images().changed(
          "board_wdog_below.img",
          [](Bytes &b) { change_board(b, [](Board &r) { r.wdog_base = 0x7fffe000; }); }),
      "the board record of \"imx6ul\" puts the UART at 0x02020000 and the watchdog at 0x7fffe000: "
      "each needs 16384 bytes of its own outside RAM" },
    { images().changed(
          "board_uart_top.img",
          [](Bytes &b) { change_board(b, [](Board &r) { r.uart_base = 0xffffe000; }); }),
      "the board record of \"imx6ul\" puts the UART at 0xffffe000 and the watchdog at 0x020bc000: "
      "each needs 16384 bytes of its own outside RAM" },
    { images().changed("board_kind.img",
                       [](Bytes &b) { change_board(b, [](Board &r) { r.uart_kind = 6; }); }),
      "the board record of \"imx6ul\" names UART family 6, which the i.MX driver does not know" },
    // The record's name is the image's: quoted, so that the message stays one line.
    { images().changed("board_name_line.img",
                       [](Bytes &b) {
                         change_board(b, [](Board &r) {
                           memcpy(r.name, "two\nlines", 10);
                           r.link_address = 0x82000000;
                         });
                       }),
      "the board record of \"two\\x0alines\" says the loader is linked at 0x82000000, the image "
      "starts at 0x81000000" },
    { images().changed(
          "board_name.img",
          [](Bytes &b) { change_board(b, [](Board &r) { memset(r.name, 'n', 16); }); }),
      "the board record's name is not terminated" },
    { images().changed("entry.img", no_branch_to_the_first_stage),
      "the entry code is not this loader's: no branch at offset 0x20" },
    { images().changed("backwards.img", branch_to_before_the_image),
      "the entry code is not this loader's: its first stage does not start with 'adr r4, run'" },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.file);
#if defined(__SANITIZE_ADDRESS__)
      // The sanitized build's shadow lies at 0x20000000-0x3fffffff, where this window would.
      if (c.file.find("/board_ram.img") != std::string::npos)
        continue;
#endif
      for (bool json : { false, true })
        {
          Outcome r = json ? run({ Tool, "--json", "-", c.file }) : run({ Tool, c.file });
          EXPECT_EQ(r.status, 2);
          EXPECT_EQ(r.err, "bootsim: " + c.file + ": " + c.message + "\n");
          EXPECT_EQ(r.out, "");
        }
      // No picture of a run that did not happen.
      std::string const map = images().file("refused.svg");
      EXPECT_EQ(run({ Tool, "--map", map, c.file }).status, 2);
      EXPECT_FALSE(exists(map));
    }
}

TEST_F(Bootsim, RejectsBadUsage)
{
  std::string const img = images().packed("demo.manifest");
  struct Case
  {
    std::vector<std::string> args;
    std::string message;
  } const cases[] = {
    { {}, "no IMAGE given" },
    { { "--fast", img }, "unknown option --fast" },
    { { img, img }, "more than one image: " + img + " and " + img },
    { { img, "--keys" }, "--keys needs a value" },
    { { "--strip-cr=yes", img }, "--strip-cr takes no value" },
    { { img, "--json" }, "--json needs a value" },
    { { "--map=", img }, "--map needs a file name" },
    { { "--map", "-", img }, "--map -: the picture goes to a file" },
    { { "--map", "m.out", "--json", "m.out", img }, "--map and --json both name m.out" },
    { { "--ram", "48M", img }, "--ram 48M: the board's RAM is a power of two from 32M to 512M" },
    { { "--ram", "16M", img }, "--ram 16M: the board's RAM is a power of two from 32M to 512M" },
    { { "--ram", "1G", img }, "--ram 1G: the board's RAM is a power of two from 32M to 512M" },
    { { "--ram", "lots", img }, "--ram lots: the board's RAM is a power of two from 32M to 512M" },
    { { "--mode", "mon", img }, "--mode mon: the firmware enters in hyp or svc" },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.message);
      std::vector<std::string> args = c.args;
      args.insert(args.begin(), Tool);
      Outcome r = run(args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "bootsim: " + c.message + "\n");
      EXPECT_NE(r.err.find("usage: bootsim"), std::string::npos);
      EXPECT_EQ(r.out, "");
    }
}

// ---- the memory map: --map and --json FILE ------------------------------------------------------

// One row of the picture: its group's class, its texts in order, where its first text stands
// and how wide its size bar is (the group's last rectangle).
struct Svg_row
{
  std::string source;
  std::vector<std::string> texts;
  double y = 0, bar = 0;
};

std::string attribute(std::string const &element, std::string const &name)
{
  size_t a = element.find(" " + name + "=\"");
  if (a == std::string::npos)
    return "";
  a += name.size() + 3;
  return element.substr(a, element.find('"', a) - a);
}

std::vector<Svg_row> svg_rows(std::string const &svg)
{
  std::vector<Svg_row> rows;
  std::string const open = "<g class=\"row ";
  for (size_t g = svg.find(open); g != std::string::npos; g = svg.find(open, g + 1))
    {
      std::string const group = svg.substr(g, svg.find("</g>", g) - g);
      Svg_row row;
      row.source = group.substr(open.size(), group.find('"', open.size()) - open.size());
      for (size_t t = group.find("<text"); t != std::string::npos; t = group.find("<text", t + 1))
        {
          size_t const b = group.find('>', t) + 1;
          if (row.texts.empty())
            row.y = atof(attribute(group.substr(t, b - t), "y").c_str());
          row.texts.push_back(group.substr(b, group.find("</text>", b) - b));
        }
      size_t const r = group.rfind("<rect");
      row.bar = atof(attribute(group.substr(r, group.find("/>", r) - r), "width").c_str());
      rows.push_back(row);
    }
  return rows;
}

// The texts a map row of the JSON object must show in its row of the picture.
std::vector<std::string> expected_texts(Json const &row)
{
  std::string name = row["source"].s == "free" ? "(free)" : row["name"].s;
  if (row["sub_type"].n)
    name += " (sub " + std::to_string(row["sub_type"].n) + ")";
  char size[24];
  snprintf(size, sizeof(size), "0x%llx", (unsigned long long)row["size"].n);
  return { hex8(row["first"].n), hex8(row["last"].n), size, row["type"].s, name };
}

// Runs the tool with --map and --json into a fresh folder and reads both back.
struct Mapped
{
  Temp_dir dir;
  Outcome r;
  std::string svg_file, svg;
  Json json;
  bool json_ok = false;
};

void map_run(Mapped *m, std::vector<std::string> args)
{
  m->svg_file = m->dir.path() + "/map.svg";
  std::string const json_file = m->dir.path() + "/run.json";
  args.insert(args.begin(), { Tool, "--map", m->svg_file, "--json", json_file });
  m->r = run(args);
  if (exists(m->svg_file))
    m->svg = read_text(m->svg_file);
  if (exists(json_file))
    m->json_ok = Json_parser(read_text(json_file)).parse(&m->json);
}

// The picture is well-formed XML: xmllint reads it without a complaint.
void expect_valid_xml(std::string const &file)
{
  Outcome x = run({ "xmllint", "--noout", file });
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(x.err, "");
}

// The map covers the RAM exactly once with its top rows (regions and free ranges inside a RAM
// entry), rows run from low to high, each region and RAM entry has its row, and the picture
// shows each row, in the same order, with its texts.
void expect_map_of_run(Mapped const &m)
{
  Json const &rows = m.json["map"];
  ASSERT_EQ(rows.kind, Json::Array);
  size_t regions = 0, ram = 0;
  uint64_t covered = 0, ram_bytes = 0, next = 0;
  for (size_t i = 0; i < rows.items.size(); ++i)
    {
      Json const &row = rows[i];
      SCOPED_TRACE(hex8(row["first"].n) + " " + row["name"].s);
      if (i)
        {
          EXPECT_LE(rows[i - 1]["first"].n, row["first"].n) << "low to high";
        }
      EXPECT_EQ(row["size"].n, row["last"].n - row["first"].n + 1);
      if (row["source"].s == "ram")
        {
          ++ram, ram_bytes += row["size"].n;
          EXPECT_EQ(row["depth"].n, 0u);
        }
      if (row["source"].s == "regions")
        ++regions;
      if (row["depth"].n == 1)
        {
          EXPECT_GE(row["first"].n, next) << "top rows inside the RAM overlap";
          next = row["last"].n + 1;
          covered += row["size"].n;
        }
    }
  EXPECT_EQ(ram, m.json["ram"].items.size());
  EXPECT_EQ(regions, m.json["regions"].items.size());
  EXPECT_EQ(covered, ram_bytes) << "RAM not shown as a region or as free";
  for (Json const &e : m.json["regions"].items)
    {
      auto same = [&](Json const &row) {
        return row["source"].s == "regions" && row["first"].n == e["begin"].n
               && row["last"].n == e["end"].n && row["name"].s == e["name"].s
               && row["type"].s == e["type"].s;
      };
      EXPECT_TRUE(std::any_of(rows.items.begin(), rows.items.end(), same))
          << "no row for " << e["name"].s << " at " << hex8(e["begin"].n);
    }

  expect_valid_xml(m.svg_file);
  std::vector<Svg_row> const pic = svg_rows(m.svg);
  ASSERT_EQ(pic.size(), rows.items.size()) << "a row for each entry of the map";
  for (size_t i = 0; i < pic.size(); ++i)
    {
      SCOPED_TRACE("row " + std::to_string(i));
      EXPECT_EQ(pic[i].source, rows[i]["source"].s);
      for (std::string const &t : expected_texts(rows[i]))
        EXPECT_NE(std::find(pic[i].texts.begin(), pic[i].texts.end(), t), pic[i].texts.end())
            << "missing text " << t;
      EXPECT_GE(pic[i].bar, 2) << "a bar too small to see";
      if (i)
        {
          EXPECT_GE(pic[i].y - pic[i - 1].y, 14) << "rows closer than a line of text";
        }
    }
}

TEST_F(Bootsim, MapShowsEveryRegionLowToHigh)
{
  std::string const img = images().packed("demo.manifest");
  Mapped m;
  map_run(&m, { img });
  ASSERT_EQ(m.r.status, 0) << m.r.err;
  EXPECT_EQ(m.r.err, "");
  ASSERT_TRUE(m.json_ok);
  EXPECT_EQ(folder_entries(m.dir.path()), (std::vector<std::string>{ "map.svg", "run.json" }))
      << "temporary files left behind";

  // The files change nothing on standard output, and the JSON file is what --json - prints.
  Sim plain = simulate({ img });
  EXPECT_EQ(m.r.out, plain.r.out);
  EXPECT_EQ(read_text(m.dir.path() + "/run.json"), simulate({ "--json", "-", img }).r.out);

  expect_map_of_run(m);
  // Its heading: what it shows, the board and the RAM found, and how the run ended.
  std::string const heading[] = {
    "Physical memory map after the boot of " + img.substr(img.rfind('/') + 1),
    "i.MX 6UL with 512 MiB of RAM at 0x80000000; the loader found 256 MiB of RAM in 1 entry and "
    "used 8 ranges",
    "The run: kernel entered at 0x80100000 in SVC mode (demo_kernel.elf)",
  };
  for (std::string const &line : heading)
    EXPECT_NE(m.svg.find(">" + line + "</text>"), std::string::npos) << line;
  // The demo boot's map: its RAM, what the loader recorded, nested where one lies in another.
  struct Row
  {
    char const *source, *type, *name;
    uint64_t first, last, depth;
  };
  std::map<std::string, uint64_t> link = link_values(img);
  Row const expected[] = {
    { "ram", "ram", ".ram", 0x80000000, 0x8fffffff, 0 },
    { "regions", "root", ".mbi_rt", 0x80000000, 0x80000fff, 1 },
    { "free", "free", "", 0x80001000, 0x800fffff, 1 },
    { "regions", "kernel", "demo_kernel.elf", 0x80100000, link["mod00_load_end"] - 1, 1 },
    { "regions", "boot", ".bootstrap", 0x81000000, image_info_of(img).end_of_binary - 1, 1 },
    { "regions", "root", ".cpu_boot", link["cpu_boot_start"], link["cpu_boot_end"] - 1, 2 },
    { "free", "free", "", link["mod04_moved_end"], 0x8fffffff, 1 },
  };
  for (Row const &e : expected)
    {
      auto same = [&](Json const &row) {
        return row["source"].s == e.source && row["type"].s == e.type && row["name"].s == e.name
               && row["first"].n == e.first && row["last"].n == e.last && row["depth"].n == e.depth;
      };
      EXPECT_TRUE(std::any_of(m.json["map"].items.begin(), m.json["map"].items.end(), same))
          << "no row " << e.name << " " << hex8(e.first);
    }
  // The records the kernel receives, as data beside the map.
  EXPECT_EQ(m.json["kip"]["memory"].items.size(), 7u);
  EXPECT_EQ(m.json["kernel_options"]["uart"]["base_address"].n, 0x02020000u);
  EXPECT_EQ(m.json["mbi"]["entries"].items.size(), 5u);
}

// A program of `count` 16-byte segments, one every 8 KiB from 0x80600000: as many regions.
Bytes many_segment_elf(unsigned count)
{
  Host::Elf_builder e(0x80600000, sizeof(Elf32_Ehdr) + count * sizeof(Elf32_Phdr));
  for (unsigned i = 0; i < count; ++i)
    e.add(PT_LOAD, 0x80600000 + i * 0x2000, 16, 16, PF_R | PF_X, 4);
  std::vector<char> const b = e.bytes();
  return Bytes(b.begin(), b.end());
}

TEST_F(Bootsim, MapStaysReadableForHundredsOfRegions)
{
  Temp_dir dir;
  std::string const elf = dir.path() + "/many.elf";
  write_bytes(elf, many_segment_elf(250));
  Mapped m;
  map_run(&m, { images().with_roottask(elf) });
  ASSERT_EQ(m.r.status, 0) << m.r.err << m.r.out;
  ASSERT_TRUE(m.json_ok);
  EXPECT_GE(m.json["regions"].items.size(), 250u);
  expect_map_of_run(m);
}

TEST_F(Bootsim, MapOfARunThatEndedEarlyShowsWhatWasRecorded)
{
  struct Case
  {
    std::string image;
    int status;
    size_t ram_rows;
  } const cases[] = {
    // The fatal error comes once the RAM is known.
    { images().with_loader_args("-modaddr 0x7fffffff"), 1, 1 },
    // Waiting for a key before anything is recorded: an empty map, said in words.
    { images().with_loader_args("-wait"), 1, 0 },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.image);
      Mapped m;
      map_run(&m, { c.image });
      EXPECT_EQ(m.r.status, c.status) << m.r.err;
      ASSERT_TRUE(m.json_ok);
      EXPECT_EQ(m.json["ram"].items.size(), c.ram_rows);
      EXPECT_EQ(m.json["kip"].kind, Json::Null);
      expect_map_of_run(m);
      EXPECT_EQ(m.svg.find("No memory map") == std::string::npos, c.ram_rows > 0) << m.svg;
    }
}

TEST_F(Bootsim, MapShowsNamesFromTheImageAsText)
{
  // A name that XML would take for markup, and bytes that are no text: a control byte, DEL
  // and one above ASCII. The summary quotes it with the same escapes.
  Temp_dir dir;
  std::string const elf = dir.path() + "/r<&\"\x01\x7f\xff>.elf";
  write_bytes(elf, read_bytes(Demo_dir + "/demo_roottask.elf"));
  Mapped m;
  map_run(&m, { images().with_roottask(elf) });
  ASSERT_EQ(m.r.status, 0) << m.r.err;
  expect_valid_xml(m.svg_file);
  EXPECT_NE(m.svg.find(">r&lt;&amp;&quot;\\x01\\x7f\\xff&gt;.elf (sub 7)</text>"),
            std::string::npos)
      << m.svg;
  EXPECT_NE(m.r.out.find(" \"r<&\\\"\\x01\\x7f\\xff>.elf\"\n"), std::string::npos) << m.r.out;
}

TEST_F(Bootsim, OutputFilesAreWrittenWholeOrNotAtAll)
{
  std::string const img = images().packed("demo.manifest");
  Temp_dir dir;
  std::string const json = dir.path() + "/run.json", sub = dir.path() + "/sub";
  mkdir(sub.c_str(), 0700);

  // An older, longer file is replaced, not overwritten in place.
  write_text(json, std::string(1 << 20, 'x'));
  Outcome r = run({ Tool, "--json", json, img });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(json), simulate({ "--json", "-", img }).r.out);

  struct Case
  {
    std::string map, message;
  } const cases[] = {
    { dir.path() + "/none/map.svg", "cannot write: No such file or directory" },
    { sub, "cannot write: not a regular file" },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.map);
      std::vector<std::string> const before = folder_entries(dir.path());
      Outcome f = run({ Tool, "--no-summary", "--map", c.map, img });
      EXPECT_EQ(f.status, 2);
      EXPECT_EQ(f.err, "bootsim: " + c.map + ": " + c.message + "\n");
      EXPECT_EQ(f.out, simulate({ "--no-summary", img }).r.out) << "the log still shown";
      EXPECT_EQ(folder_entries(dir.path()), before);
      EXPECT_EQ(folder_entries(sub), std::vector<std::string>{});
    }
}

// ---- the picture in a browser
// --------------------------------------------------------------------

// Headless Chromium from CHROMIUM or PATH, with a profile of its own and no network use.
class Chromium
{
public:
  Chromium()
  {
    char const *c = getenv("CHROMIUM");
    _program = c && *c ? c : "chromium";
  }

  // Each run with a fresh profile.
  Outcome run_with(std::vector<std::string> const &args)
  {
    Temp_dir profile;
    std::vector<std::string> a = { "timeout",
                                   "90",
                                   _program,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile.path() };
    if (getuid() == 0)
      a.push_back("--no-sandbox"); // the sandbox refuses to run as root
    a.insert(a.end(), args.begin(), args.end());
    return run(a);
  }

  std::string const &program() const { return _program; }

private:
  std::string _program;
};

// What the browser makes of the picture as an image: its size once decoded, or "error".
std::string browser_verdict(Chromium &chromium, std::string const &svg_file)
{
  Temp_dir dir;
  std::string const page = dir.path() + "/page.html";
  write_text(page, "<!DOCTYPE html><html><body><img id=\"m\" src=\"file://" + svg_file
                       + "\" onload=\"document.title='loaded '+this.naturalWidth+'x'+"
                         "this.naturalHeight\" onerror=\"document.title='error'\">"
                         "</body></html>\n");
  Outcome r = chromium.run_with({ "--allow-file-access-from-files", "--virtual-time-budget=5000",
                                  "--dump-dom", "file://" + page });
  EXPECT_EQ(r.status, 0) << r.err;
  std::smatch m;
  return std::regex_search(r.out, m, std::regex("<title>([^<]*)</title>")) ? m[1].str()
                                                                           : "no verdict";
}

uint32_t big_endian_at(Bytes const &b, size_t o)
{
  return uint32_t(b[o]) << 24 | uint32_t(b[o + 1]) << 16 | uint32_t(b[o + 2]) << 8 | b[o + 3];
}

TEST_F(Bootsim, ChromiumRendersTheMap)
{
  Chromium chromium;
  Outcome v = run({ "sh", "-c", "command -v " + chromium.program() });
  ASSERT_EQ(v.status, 0) << chromium.program() << " not found: scripts/deps.sh installs chromium";

  Temp_dir dir;
  std::string const elf = dir.path() + "/many.elf";
  write_bytes(elf, many_segment_elf(250));
  for (std::string const &img : { images().packed("demo.manifest"), images().with_roottask(elf) })
    {
      SCOPED_TRACE(img);
      Mapped m;
      map_run(&m, { img });
      ASSERT_EQ(m.r.status, 0) << m.r.err;
      unsigned const w
          = atoi(attribute(m.svg.substr(0, m.svg.find('>', m.svg.find("<svg"))), "width").c_str()),
          h
          = atoi(attribute(m.svg.substr(0, m.svg.find('>', m.svg.find("<svg"))), "height").c_str());
      ASSERT_GT(w, 0u);
      ASSERT_GT(h, 0u);
      EXPECT_EQ(browser_verdict(chromium, m.svg_file),
                "loaded " + std::to_string(w) + "x" + std::to_string(h));

      std::string const png = m.dir.path() + "/map.png";
      Outcome r = chromium.run_with(
          { "--screenshot=" + png, "--window-size=" + std::to_string(w) + "," + std::to_string(h),
            "file://" + m.svg_file });
      EXPECT_EQ(r.status, 0) << r.err;
      ASSERT_TRUE(exists(png)) << r.err;
      Bytes const p = read_bytes(png);
      ASSERT_GE(p.size(), 24u);
      EXPECT_EQ(std::string(p.begin(), p.begin() + 8), "\x89PNG\r\n\x1a\n");
      EXPECT_EQ(std::string(p.begin() + 12, p.begin() + 16), "IHDR");
      EXPECT_EQ(big_endian_at(p, 16), w);
      EXPECT_EQ(big_endian_at(p, 20), h);
    }

  // The verdict does tell: a picture cut short does not load.
  Mapped m;
  map_run(&m, { images().packed("demo.manifest") });
  std::string const cut = m.dir.path() + "/cut.svg";
  write_text(cut, m.svg.substr(0, m.svg.size() / 2));
  EXPECT_EQ(browser_verdict(chromium, cut), "error");
}

// The loader's RAM map warned of from its first byte beyond the board's RAM: a map of
// exactly the board's 32 MiB is not, one a byte larger is.
TEST_F(Bootsim, WarnsOfTheRamMapFromItsFirstByteBeyondTheBoardsRam)
{
  Sim const fits = simulate({ "--ram", "32M", images().with_loader_args("-mem=32M@0x80000000") });
  EXPECT_EQ(fits.r.status, 0) << fits.r.err;
  EXPECT_NE(fits.summary.find("\n  [0x80000000, 0x81ffffff]  0x2000000  ram"), std::string::npos)
      << fits.summary;
  EXPECT_EQ(fits.summary.find("warning: the loader's RAM map"), std::string::npos) << fits.summary;

  Sim const over
      = simulate({ "--ram", "32M", images().with_loader_args("-mem=0x2000001@0x80000000") });
  EXPECT_EQ(over.r.status, 0) << over.r.err;
  EXPECT_TRUE(over.has_line("warning: the loader's RAM map reaches 0x82000000, beyond the board's "
                            "32 MiB of RAM (up to 0x81ffffff): on the board that memory wraps "
                            "around onto lower addresses"))
      << over.summary;
}

// A kernel whose one segment fills the simulated RAM's last 8 KiB, 0x9fffe000-0x9fffffff, with
// its options record at 0x9fffe100 and its info page at 0x9ffff400: the page's 4 KiB reach 1 KiB
// beyond the RAM, its fixed part, strings and descriptor area (at 0x9ffffc00) lie inside.
Bytes kernel_at_the_rams_end()
{
  Host::Elf_builder e(0x9fffe000);
  unsigned const seg = e.add_load(0x9fffe000, 0x2000, 0x2000);
  e.add(0x10, 0x9ffff400, 0, 0xc00);
  e.add(0x11, 0x9fffe100, 0, 188);
  std::vector<unsigned char> &d = e.data[seg];
  std::fill(d.begin(), d.end(), 0);
  nq_kernel_info_t k{};
  k.magic = 0x4be6714e;
  k.version = 0x87004444;
  k.offset_version_strings = 0x30; // at 0x9ffff700, behind the fixed part
  k.mem_info = 0x800u << 16;
  k.sigma0_esp = 0x80480000;
  k.root_esp = 0x80580000;
  memcpy(&d[0x1400], &k, sizeof(k));
  char const strings[] = "Nq top kernel\0"; // and the empty one
  memcpy(&d[0x1700], strings, sizeof(strings));
  uint32_t const options[2] = { 0x4e714b43, 3 }; // magic, version
  memcpy(&d[0x100], options, sizeof(options));
  std::vector<char> const b = e.bytes();
  return Bytes(b.begin(), b.end());
}

// The records the loader hands over are read as far as the simulated RAM holds them, and a
// record it cuts is named with where the RAM ends.
TEST_F(Bootsim, RecordsAtTheRamsEndAreShownAsFarAsTheRamHoldsThem)
{
  Temp_dir dir;
  write_bytes(dir.path() + "/top_kernel.elf", kernel_at_the_rams_end());
  std::string const img
      = images().with("-modaddr 0x01100000 -mem=512M@0x80000000", dir.path() + "/top_kernel.elf",
                      Demo_dir + "/demo_roottask.elf");

  Sim s = simulate({ img });
  ASSERT_EQ(s.r.status, 0) << s.r.err << s.r.out;
  EXPECT_NE(s.console.find("  found kernel info page (via ELF) at 9ffff400\r\n"), std::string::npos)
      << s.console;
  std::string const cut = "kernel info page at 0x9ffff400: cut by the end of the simulated RAM "
                          "at 0x9fffffff, 3072 of its 4096 bytes read";
  for (std::string const &l : {
           std::string("end: kernel entered at 0x9fffe000 in SVC mode (top_kernel.elf)"),
           std::string("module information record at 0x80000000: 4 entries at 0x80000030, flags "
                       "0x0, cmdline 0x00000000"),
           std::string("kernel info page at 0x9ffff400: magic 0x4be6714e, version 0x87004444"),
           "  cut: " + cut,
           std::string(
               "  sigma0 ip 0x80400000 sp 0x80480000, root task ip 0x80500000 sp 0x80580000"),
           std::string("  module information record (user_ptr) 0x80000000"),
           std::string("  platform \"imx6ul\", MIDR 0x410fc075, MPIDR 0x80000000"),
           std::string("  strings: \"Nq top kernel\""),
           std::string("     0 conventional sub 0  0x80000000-0x9fffffff"),
           std::string("  memory descriptors: 7"),
           std::string("     6 reserved     sub 0  0x9fffe000-0x9fffffff"),
           std::string("kernel options at 0x9fffe100: magic 0x4e714b43, version 3"),
       })
    EXPECT_TRUE(s.has_line(l)) << "missing: " << l << "\n" << s.summary;
  EXPECT_EQ(s.summary.find("cut: "), s.summary.rfind("cut: ")) << "one record cut";

  Sim j = simulate({ "--json", "-", img });
  ASSERT_TRUE(j.json_ok) << j.r.out;
  Json const &c = j.json["cut_records"];
  ASSERT_EQ(c.items.size(), 1u) << j.r.out;
  EXPECT_EQ(c[0]["record"].s, "kernel info page");
  EXPECT_EQ(c[0]["address"].n, 0x9ffff400u);
  EXPECT_EQ(c[0]["size"].n, 4096u);
  EXPECT_EQ(c[0]["read"].n, 3072u);
  EXPECT_EQ(c[0]["window_first"].n, 0x80000000u);
  EXPECT_EQ(c[0]["window_last"].n, 0x9fffffffu);
  EXPECT_EQ(c[0]["text"].s, cut);
  EXPECT_EQ(j.json["kip"]["platform"].s, "imx6ul");
  EXPECT_EQ(j.json["kip"]["root"]["sp"].n, 0x80580000u);
  EXPECT_EQ(j.json["mbi"]["entries"].items.size(), 4u);
  EXPECT_EQ(j.json["kernel_options"]["magic"].n, 0x4e714b43u);

  // A boot whose records all lie inside cuts none.
  Sim demo = simulate({ "--json", "-", images().packed("demo.manifest") });
  ASSERT_TRUE(demo.json_ok);
  EXPECT_EQ(demo.json["cut_records"].kind, Json::Array);
  EXPECT_EQ(demo.json["cut_records"].items.size(), 0u);
}

// Where the image tool puts the module table and the end slot is the image's to say: an end
// slot in the file's first or last 8 bytes, and a module header that gives its records' and
// the command line's addresses instead of their offsets, are read, and the demo boots as packed.
TEST_F(Bootsim, ReadsTheEndSlotAndTheModuleTableWhereverTheImageSays)
{
  auto info_at = [](Bytes const &b) {
    return size_t(std::search(b.begin(), b.end(), Image_info_magic,
                              Image_info_magic + sizeof(Image_info_magic))
                  - b.begin());
  };
  // The end slot moved to the file's offset `at` (0: its first byte; -1: 8 bytes added to
  // its end), holding the file's end.
  auto slot_moved = [&](long at) {
    return [=](Bytes &b) {
      if (at < 0)
        b.resize(b.size() + 8);
      uint64_t const off = at < 0 ? b.size() - 8 : uint64_t(at), slot = 0x81000000 + off;
      memcpy(b.data() + info_at(b) + offsetof(Image_info, bin_addr_end_bin), &slot, 8);
      uint32_t const words[2] = { 0, uint32_t(0x81000000 + b.size()) };
      memcpy(b.data() + off, words, sizeof(words));
    };
  };
  auto records_by_address = [&](Bytes &b) {
    Image_info const i = image_info_of_bytes(b);
    Mod_header h;
    memcpy(&h, b.data() + i.module_header, sizeof(h));
    h.mbi_cmdline += 0x81000000 + i.module_header;
    h.mods += 0x81000000 + i.module_header;
    h.flags |= Mod_header_flag_direct_addressing;
    memcpy(b.data() + i.module_header, &h, sizeof(h));
  };
  Sim const demo = simulate({ images().packed("demo.manifest") });
  ASSERT_EQ(demo.r.status, 0) << demo.r.err;
  for (std::string const &img : { images().changed("slot_first.img", slot_moved(0)),
                                  images().changed("slot_last.img", slot_moved(-1)),
                                  images().changed("direct.img", records_by_address) })
    {
      SCOPED_TRACE(img);
      Sim const s = simulate({ img });
      EXPECT_EQ(s.r.status, 0) << s.r.err;
      EXPECT_EQ(s.console, demo.console);
    }
}

// A file system may return less than asked for, or interrupt a read: the image is read whole
// all the same, and the boot is the same.
TEST_F(Bootsim, ReadsTheImageWholeThroughShortAndInterruptedReads)
{
  std::string const img = images().packed("demo.manifest");
  Outcome const plain = run({ Tool, img });
  ASSERT_EQ(plain.status, 0) << plain.err;
  Outcome const cut = run({ Tool, img }, { "LD_PRELOAD=" NQ_SHORT_IO });
  EXPECT_EQ(cut.status, 0) << cut.err;
  EXPECT_EQ(cut.err, "");
  EXPECT_EQ(cut.out, plain.out);
}

// An image that another program cuts short while it is read is an error, not a read on
// forever, though the read before its end was interrupted.
TEST_F(Bootsim, ImageCutShortWhileReadIsAnError)
{
  std::string const img = images().packed("demo.manifest");
  Outcome const r = run({ Tool, img }, { "LD_PRELOAD=" NQ_SHORT_IO, "NQ_SHORT_IO_END=4096" });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "bootsim: " + img + ": cannot read: the file got shorter\n");
  EXPECT_EQ(r.out, "");
}

// The JSON output escapes what is no text (line ends, control bytes) and nothing else: the
// reboot notice as the console carries it.
TEST_F(Bootsim, JsonEscapesControlBytesOnly)
{
  Outcome const r = run(
      { Tool, "--keys", "x", "--json", "-", images().with_loader_args("-modaddr 0x7fffffff") });
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("\\r\\n\\u001b[1mKey press reboots...\\u001b[m\\r\\n"), std::string::npos)
      << r.out;
}

} // namespace

// The info page's strings end at the empty one or at the page's end: a string that the page
// does not terminate is none of them. The demo kernel's strings moved to the page's last 16
// bytes, with no NUL among them.
TEST_F(Bootsim, KernelStringsEndWithTheInfoPage)
{
  // Magic 0x4be6714e and version 0x87de4444: the demo kernel's page, not the loader's constant.
  uint8_t const magic[] = { 0x4e, 0x71, 0xe6, 0x4b, 0x44, 0x44, 0xde, 0x87 };
  auto at_the_end = [&](Bytes &b) {
    auto const m = std::search(b.begin(), b.end(), magic, magic + sizeof(magic));
    ASSERT_NE(m, b.end());
    size_t const page = size_t(m - b.begin());
    ASSERT_LE(page + 4096, b.size());
    b[page + offsetof(nq_kernel_info_t, offset_version_strings)] = 0xff;
    std::fill(b.begin() + long(page + 0xff0), b.begin() + long(page + 4096), uint8_t('x'));
  };
  Sim const s = simulate({ "--json", "-", images().changed("strings_at_the_end.img", at_the_end) });
  ASSERT_TRUE(s.json_ok) << s.r.err;
  EXPECT_EQ(s.json["kip"]["strings"].items.size(), 0u) << s.r.out;
  EXPECT_EQ(s.json["kip"]["platform"].s, "imx6ul") << "the run went on to fill the page";
}
