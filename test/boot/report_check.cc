// Checks a boot of the demo system on the emulated board: the demo kernel's report (and the
// few loader lines that say where things went) against what the boot must have handed the
// kernel, worked out here from the manifest, the ELF files it names, the loader's ELF file and
// the packed image. Nothing is taken from what the loader printed about itself: the loader
// lines looked at are compared with values worked out here too.
//
// usage: boot_report_check --log LOG --manifest MANIFEST --loader ELF --image IMAGE
//                          [--entered hyp|svc] [--midr VALUE]
//                          [--dtb FILE --dtb-at ADDR [--dtb-ram BASE:SIZE] [--dtb-model TEXT]]
// The board is the one the loader is built for (its record Nq_board names it), with the facts
// of its board file: its RAM, module area and console, how its emulator enters an image and
// which CPU it has.
// --entered: the mode the firmware entered the loader in (default: the board's emulator's);
// --midr: the CPU's main ID (default: the board's emulated CPU's).
// --dtb: the firmware handed over this device tree (its bytes as they lay at ADDR), with the
// first RAM bank of its memory node and its model as fdtget reads them: the loader takes RAM
// from it without "-mem=", keeps it where it lay and hands it to the root task as the module
// "fdt". Without it the loader says it found no tree.
// Prints one line per mismatch and exits 1 if there is any, 2 on unreadable input.

#include <elf.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board_table.h"
#include "boot_files.h"
#include "formatted.h"
#include "kip.h"
#include "koptions.h"
#include "loader_options.h"

namespace {

using Boot_files::Bytes;
using Boot_files::crc32;
using Boot_files::die;
using Boot_files::Elf;
using Boot_files::read_file;
using u64 = unsigned long long;

// ---- board and loader facts ---------------------------------------------------------------------

// The loader's board, as its board file describes it.
Board board;

enum : u64
{
  Page = 4096,
  Kernel_align = 0x200000, // a moved kernel keeps 2 MiB alignment
  Uart_flags = 0x700000,   // baud, base and interrupt of the console UART
};

// ---- small helpers ------------------------------------------------------------------------------

std::string log_name;
int failures = 0;

void fail(std::string const &what)
{
  fprintf(stderr, "report_check: %s: %s\n", log_name.c_str(), what.c_str());
  ++failures;
}

std::string hex8(u64 v)
{
  char b[24];
  snprintf(b, sizeof(b), "0x%08llx", v);
  return b;
}

std::string hex16(u64 v)
{
  char b[24];
  snprintf(b, sizeof(b), "0x%016llx", v);
  return b;
}

u64 round_up(u64 v, u64 a)
{
  return (v + a - 1) / a * a;
}

// The quoted form the kernel prints strings in.
std::string quoted(std::string const &s)
{
  std::string q = "\"";
  for (unsigned char c : s)
    {
      char b[8];
      if (c == '"' || c == '\\')
        q += std::string("\\") + char(c);
      else if (c < 0x20 || c > 0x7e)
        {
          snprintf(b, sizeof(b), "\\x%02x", c);
          q += b;
        }
      else
        q += char(c);
    }
  return q + "\"";
}

struct Range
{
  u64 first, last; // inclusive
  bool overlaps(Range const &o) const { return first <= o.last && o.first <= last; }
  bool holds(Range const &o) const { return first <= o.first && o.last <= last; }
};

// From the lowest to the highest byte of a program's loadable segments.
Range span(Elf const &e)
{
  Range r{ ~0ull, 0 };
  for (Elf32_Phdr const &ph : e.loads)
    {
      r.first = std::min<u64>(r.first, ph.p_paddr);
      r.last = std::max<u64>(r.last, u64(ph.p_paddr) + ph.p_memsz - 1);
    }
  return r;
}

// ---- the manifest -------------------------------------------------------------------------------

struct Entry
{
  std::string kind; // kernel, sigma0, roottask, module
  std::string file; // resolved
  std::string cmdline;
  Bytes contents;
};

struct Manifest
{
  std::string loader_cmdline = "bootstrap";
  std::vector<Entry> entries; // image order
  Entry const *find(std::string const &kind) const
  {
    for (Entry const &e : entries)
      if (e.kind == kind)
        return &e;
    return nullptr;
  }
};

Manifest read_manifest(std::string const &path)
{
  Manifest m;
  std::string const dir
      = path.find('/') == std::string::npos ? std::string(".") : path.substr(0, path.rfind('/'));
  std::ifstream f(path);
  if (!f)
    die("cannot read " + path);
  for (std::string line; std::getline(f, line);)
    {
      line = line.substr(0, line.find('#'));
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string x; words >> x;)
        w.push_back(x);
      if (w.empty())
        continue;
      std::string args;
      for (size_t i = 2; i < w.size(); ++i)
        args += " " + w[i];
      if (w[0] == "bootstrap")
        {
          m.loader_cmdline = "bootstrap";
          for (size_t i = 1; i < w.size(); ++i)
            m.loader_cmdline += " " + w[i];
          continue;
        }
      if (w.size() < 2)
        die(path + ": an entry without a file");
      Entry e;
      e.kind = w[0];
      e.file = w[1][0] == '/' ? w[1] : dir + "/" + w[1];
      std::string const base = w[1].substr(w[1].rfind('/') + 1);
      e.cmdline = base + args;
      e.contents = read_file(e.file);
      m.entries.push_back(e);
    }
  return m;
}

// ---- options, as the loader and the kernel options define them ----------------------------------

// The first occurrence of `opt` at the start of `s` or behind white space.
size_t find_option(std::string const &s, std::string const &opt, size_t from = 0)
{
  for (size_t at = s.find(opt, from); at != std::string::npos; at = s.find(opt, at + 1))
    if (at == 0 || isspace(static_cast<unsigned char>(s[at - 1])))
      return at;
  return std::string::npos;
}

bool parse_size(char const *s, unsigned long *v, char **end)
{
  *v = strtoul(s, end, 0);
  if (*v == 0xffffffff)
    return false;
  switch (**end)
    {
    case 'G':
      *v <<= 30, ++*end;
      break;
    case 'M':
      *v <<= 20, ++*end;
      break;
    case 'K':
    case 'k':
      *v <<= 10, ++*end;
      break;
    }
  return true;
}

// The RAM list: "-mem=" values, or the probe's 256 MB; the size limit of "-maxmem=" and the
// address limit applied as entries are added in ascending order.
std::vector<Range> ram_of(std::string const &cmdline, Boot_files::Handed_tree const &tree,
                          bool *probed)
{
  std::vector<Range> ram;
  for (size_t at = find_option(cmdline, Loader_options::Mem); at != std::string::npos;
       at = find_option(cmdline, Loader_options::Mem, at + 1))
    {
      unsigned long size, addr;
      char *end;
      char const *s = cmdline.c_str() + at + 5;
      if (!parse_size(s, &size, &end) || size == 0 || *end != '@'
          || !parse_size(end + 1, &addr, &end))
        continue;
      ram.push_back({ addr, u64(addr) + size - 1 });
    }
  *probed = ram.empty() && !tree.has_ram;
  if (ram.empty() && tree.has_ram)
    ram.push_back({ tree.ram_base, tree.ram_base + tree.ram_size - 1 });
  if (*probed)
    ram.push_back({ board.ram_base, board.ram_base + (u64(board.probe_mb) << 20) - 1 });
  std::sort(ram.begin(), ram.end(), [](Range a, Range b) { return a.first < b.first; });

  u64 limit = ~0ull;
  size_t at = find_option(cmdline, Loader_options::Maxmem);
  if (at != std::string::npos)
    limit = uint32_t(strtoul(cmdline.c_str() + at + strlen(Loader_options::Maxmem), nullptr, 10)
                     << 20);
  std::vector<Range> kept;
  u64 total = 0;
  for (Range r : ram)
    {
      if (r.first >= board.ram_end || total >= limit)
        continue;
      r.last = std::min<u64>(r.last, board.ram_end - 1);
      if (r.last - r.first + 1 > limit - total)
        r.last = r.first + (limit - total) - 1;
      total += r.last - r.first + 1;
      kept.push_back(r);
    }
  return kept;
}

struct Kernel_options
{
  uint32_t flags = 0;
  bool kmemsize = false, tbuf = false, out_buf = false, kmon = false;
  uint32_t kmemsize_v = 0, tbuf_v = 0, out_buf_v = 0;
  std::string kmon_v;
  bool utest = false;
  std::string utest_v;
};

uint32_t strtol_saturated(char const *s)
{
  long v = strtol(s, nullptr, 0); // long is 32 bits here, so it saturates as on the board
  return static_cast<uint32_t>(v);
}

// The flag bits as the kernel reads them.
Kernel_options kernel_options(std::string const &c)
{
  Kernel_options k;
  struct
  {
    char const *s;
    uint32_t flag;
  } const booleans[] = {
    { " -wait", 0x1 },
    { " -serial_esc", 0x2 },
    { " -noserial", 0x4 },
    { " -noscreen", 0x8 },
    { " -esc", 0x10 },
    { " -nokmon", 0x20 },
    { " -nohlt", 0x80 },
    { " -apic", 0x100 },
    { " -loadcnt", 0x200 },
    { " -watchdog", 0x400 },
    { " -irq0", 0x2000 },
    { " -nosfn", 0x8000 },
    { " -kmon_never_stop", 0x10000 },
  };
  for (auto const &b : booleans)
    if (c.find(b.s) != std::string::npos)
      k.flags |= b.flag;

  // The value behind the first occurrence, when a blank or "=" follows it.
  auto value = [&](char const *opt, char const **v) {
    size_t at = c.find(opt);
    if (at == std::string::npos)
      return false;
    at += strlen(opt);
    if (at >= c.size() || (c[at] != ' ' && c[at] != '='))
      return false;
    *v = c.c_str() + at + 1;
    return true;
  };
  char const *v;
  if ((k.kmemsize = value(" -kmemsize", &v)))
    k.flags |= 0x20000, k.kmemsize_v = strtol_saturated(v);
  if ((k.tbuf = value(" -tbuf_entries", &v)))
    k.flags |= 0x40000, k.tbuf_v = strtol_saturated(v);
  if ((k.out_buf = value(" -out_buf", &v)))
    k.flags |= 0x80000, k.out_buf_v = strtol_saturated(v);
  if ((k.kmon = value(" -kmon_cmd", &v)))
    {
      k.flags |= 0x800000;
      for (; *v && *v != ' ' && k.kmon_v.size() < 127; ++v)
        k.kmon_v += *v;
    }

  size_t at = find_option(c, Loader_options::Utest_opts);
  if (at != std::string::npos)
    {
      k.utest = true;
      for (char const *s = c.c_str() + at + strlen(Loader_options::Utest_opts);
           *s && !isspace(static_cast<unsigned char>(*s)); ++s)
        k.utest_v += *s;
    }
  return k;
}

// ---- the log ------------------------------------------------------------------------------------

struct Report
{
  std::vector<std::string> lines;           // the whole log, carriage returns removed
  size_t start = 0;                         // the kernel's first line
  std::map<std::string, std::string> facts; // the kernel's "key: value" lines
  std::vector<std::string> keys;            // in order

  bool has_line(std::string const &l, size_t from = 0, size_t to = ~size_t(0)) const
  {
    to = std::min(to, lines.size());
    return std::find(lines.begin() + std::min(from, to), lines.begin() + to, l)
           != lines.begin() + to;
  }
  std::string const *fact(std::string const &k) const
  {
    auto i = facts.find(k);
    return i == facts.end() ? nullptr : &i->second;
  }
};

Report read_report(std::string const &path)
{
  Report r;
  Bytes b = read_file(path);
  std::string text(b.begin(), b.end()), line;
  std::istringstream in(text);
  while (std::getline(in, line))
    {
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      r.lines.push_back(line);
    }
  r.start = r.lines.size();
  for (size_t i = 0; i < r.lines.size(); ++i)
    if (r.lines[i].rfind("kernel: Nq demo kernel", 0) == 0)
      {
        r.start = i;
        break;
      }
  for (size_t i = r.start; i < r.lines.size(); ++i)
    {
      size_t c = r.lines[i].find(": ");
      if (c == std::string::npos)
        continue;
      std::string k = r.lines[i].substr(0, c);
      if (!r.facts.count(k))
        r.keys.push_back(k);
      r.facts[k] = r.lines[i].substr(c + 2); // the last one wins, as for call.*
    }
  return r;
}

// The preset fill's lines against the loader's region dump before them: no filled range may
// meet a recorded one, whatever the dump's order or nesting.
void check_preset_fill(Report const &r)
{
  std::vector<std::pair<Range, std::string>> recorded;
  bool in_dump = false;
  for (size_t i = 0; i < r.start; ++i)
    {
      char const *l = r.lines[i].c_str();
      if (r.lines[i] == "Regions of list 'regions'")
        {
          in_dump = true;
          recorded.clear();
          continue;
        }
      Range g;
      char name[96] = "";
      if (in_dump && sscanf(l, "    [ %llx, %llx] {%*x} %*s %95s", &g.first, &g.last, name) >= 2)
        {
          recorded.push_back({ g, name });
          continue;
        }
      in_dump = false;
      Range f;
      if (sscanf(l, "Presetting memory %llx - %llx", &f.first, &f.last) == 2)
        for (auto const &u : recorded)
          if (f.overlaps(u.first))
            fail("the preset fill " + hex8(f.first) + "-" + hex8(f.last)
                 + " meets the recorded range " + u.second + " " + hex8(u.first.first) + "-"
                 + hex8(u.first.last));
    }
}

void expect_fact(Report const &r, std::string const &key, std::string const &want)
{
  std::string const *got = r.fact(key);
  if (!got)
    fail(key + ": missing, expected \"" + want + "\"");
  else if (*got != want)
    fail(key + ": expected \"" + want + "\", got \"" + *got + "\"");
}

struct Desc
{
  std::string type;
  unsigned sub;
  Range range;
};

std::vector<Desc> descriptors(Report const &r)
{
  std::vector<Desc> d;
  for (unsigned i = 0;; ++i)
    {
      std::string const *l = r.fact("kip.mem[" + std::to_string(i) + "]");
      if (!l)
        break;
      char type[32];
      unsigned sub;
      unsigned long long first, last;
      if (sscanf(l->c_str(), "type=%31s sub=%u first=%llx last=%llx", type, &sub, &first, &last)
          != 4)
        {
          fail("kip.mem[" + std::to_string(i) + "]: unreadable: " + *l);
          break;
        }
      d.push_back({ type, sub, { first, last } });
    }
  return d;
}

// The used-range descriptor of `type` that holds `r`, touched 1 KiB blocks included.
bool described(std::vector<Desc> const &d, std::string const &type, Range r, int sub = -1)
{
  Range const blocks{ r.first & ~0x3ffull, r.last | 0x3ff };
  for (Desc const &m : d)
    if (m.type == type && m.range.holds(blocks) && (sub < 0 || int(m.sub) == sub))
      return true;
  return false;
}

// The lowest `align`-aligned start of `size` bytes inside one RAM entry, at or above `from`,
// that overlaps none of `used`; 0 if none.
u64 lowest_free(std::vector<Range> const &ram, std::vector<Range> const &used, u64 size, u64 align,
                u64 from)
{
  for (Range const &e : ram)
    for (u64 a = round_up(std::max(e.first, from), align); a + size - 1 <= e.last;)
      {
        Range const want{ a, a + size - 1 };
        auto hit = std::find_if(used.begin(), used.end(),
                                [&](Range const &u) { return u.overlaps(want); });
        if (hit == used.end())
          return a;
        a = round_up(hit->last + 1, align);
      }
  return 0;
}

// ---- the checks ---------------------------------------------------------------------------------

int check(std::string const &log, std::string const &manifest_path, std::string const &loader_path,
          std::string const &image_path, std::string entered, std::string midr,
          Boot_files::Handed_tree const &tree)
{
  using namespace Nq_kernel_options;
  log_name = log;
  Report const r = read_report(log);
  Manifest const m = read_manifest(manifest_path);
  Elf const loader(loader_path);
  Board const built = loader.record<Board>(loader.symbol("Nq_board"));
  Board_entry const *b = board_entry(built.name);
  if (!b)
    die(loader_path + ": built for a board that has no board file: \""
        + std::string(built.name, strnlen(built.name, sizeof(built.name))) + "\"");
  board = b->record;
  if (entered.empty())
    entered = b->qemu_entry_hyp ? "hyp" : "svc";
  if (midr.empty())
    midr = hex8(b->qemu_midr);
  bool const entered_hyp = entered == "hyp";
  u64 const image_size = read_file(image_path).size();
  std::string const &bc = m.loader_cmdline;
  bool const noserial = find_option(bc, Loader_options::Noserial) != std::string::npos;

  Entry const *ke = m.find("kernel");
  if (!ke)
    die(manifest_path + ": no kernel");
  Elf const kernel(ke->file);
  Entry const *s0e = m.find("sigma0"), *rte = m.find("roottask");
  std::unique_ptr<Elf const> const sigma0_elf(s0e ? new Elf(s0e->file) : nullptr),
      root_elf(rte ? new Elf(rte->file) : nullptr);
  Elf const *sigma0 = sigma0_elf.get(), *root = root_elf.get();

  if (r.start == r.lines.size())
    {
      fail("the kernel's report is missing");
      return 1;
    }
  for (size_t i = r.start; i < r.lines.size(); ++i)
    if (r.lines[i].rfind("error: ", 0) == 0)
      fail("the kernel reports: " + r.lines[i]);
  if (r.lines.back() != "kernel: power off")
    fail("the last line is not \"kernel: power off\" but \"" + r.lines.back() + "\"");

  // RAM, and the ranges in use before the kernel is placed: the image as the firmware put it
  // (the loader and its payload, once moved to the link address).
  bool probed;
  std::vector<Range> const ram = ram_of(bc, tree, &probed);
  u64 const link = loader.symbol("_start");
  Range const image{ link, link + image_size - 1 };
  Range const fdt{ tree.at, tree.at + tree.bytes.size() - 1 };

  // Where the kernel runs: at its link addresses, or, relocatable, at the lowest 2 MiB
  // boundary of free RAM.
  Range const kspan = span(kernel);
  u64 koff = 0;
  if (kernel.dynamic)
    {
      u64 const at = lowest_free(ram, { image }, kspan.last - kspan.first + 1, Kernel_align, 0);
      koff = (at - kspan.first) & 0xffffffff;
      bool const fits
          = std::any_of(ram.begin(), ram.end(), [&](Range e) { return e.holds(kspan); });
      if (fits && !kspan.overlaps(image))
        koff = 0;
    }
  expect_fact(r, "kernel.load_offset", hex8(koff));
  // Addresses are 32 bits: a kernel moved down has an offset that wraps round.
  auto moved = [&](u64 a) { return (a + koff) & 0xffffffff; };

  // The kernel's records as its ELF file holds them.
  u64 kip_link = 0;
  if (kernel.type16)
    kip_link = kernel.type16->p_paddr;
  else
    for (Elf32_Phdr const &ph : kernel.loads)
      for (u64 p = round_up(ph.p_paddr, Page); !kip_link && p + 4 <= u64(ph.p_paddr) + ph.p_filesz;
           p += Page)
        if (kernel.word(p) == 0x4be6714e) // 'N', 'q', 0xE6, 'K'
          kip_link = p;
  if (!kip_link)
    die(ke->file + ": no kernel info page");
  nq_kernel_info_t const kip = kernel.record<nq_kernel_info_t>(kip_link);
  // Without a header the record is on the first page behind the page's fixed part.
  u64 const kopts_link = kernel.type17 ? kernel.type17->p_paddr : round_up(kip_link + 344, Page);
  Options const kopts = kernel.record<Options>(kopts_link);

  std::vector<std::string> strings;
  {
    Bytes const area = kernel.at(kip_link + kip.offset_version_strings * 16u,
                                 Page - kip.offset_version_strings * 16u);
    for (size_t at = 0; at < area.size() && area[at];)
      {
        std::string s(reinterpret_cast<char const *>(area.data()) + at);
        strings.push_back(s);
        at += s.size() + 1;
      }
  }
  bool const hyp
      = std::find(strings.begin() + std::min<size_t>(1, strings.size()), strings.end(), "arm:hyp")
        != strings.end();
  expect_fact(r, "cpu.mode", hyp ? "hyp" : "svc");
  // The entry code grants full access to coprocessors 10 and 11 in a register the emulator
  // resets to 0, reads it back and enables the floating-point unit.
  expect_fact(r, "cpu.cpacr", "0x00f00000");
  expect_fact(r, "cpu.fpexc", "0x40000000");
  expect_fact(r, "kip", hex8(moved(kip_link)));
  expect_fact(r, "kip.magic", hex8(kip.magic));
  expect_fact(r, "kip.version", hex8(kip.version));
  expect_fact(r, "kip.mem_info", hex8(kip.mem_info));

  // The programs' ranges, and the page of the module information record: the lowest free page.
  std::vector<Range> used{ image };
  if (tree.given())
    used.push_back(fdt);
  for (Elf32_Phdr const &ph : kernel.loads)
    used.push_back({ moved(ph.p_paddr), moved(ph.p_paddr) + ph.p_memsz - 1 });
  for (Elf const *p : { sigma0, root })
    if (p)
      for (Elf32_Phdr const &ph : p->loads)
        used.push_back({ ph.p_paddr, u64(ph.p_paddr) + ph.p_memsz - 1 });
  u64 const mbi = lowest_free(ram, used, Page, Page, 0);
  expect_fact(r, "kip.user_ptr", hex8(mbi));
  used.push_back({ mbi, mbi + Page - 1 });

  // The memory descriptors: RAM in whole 1 KiB blocks first, then every range in use by type.
  std::vector<Desc> const d = descriptors(r);
  expect_fact(r, "kip.mem.count", std::to_string(d.size()));
  size_t conventional = 0;
  for (Desc const &x : d)
    if (x.type == "conventional")
      {
        if (conventional < ram.size())
          {
            Range const e = ram[conventional];
            Range const want{ round_up(e.first, 1024), ((e.last + 1) & ~0x3ffull) - 1 };
            if (x.range.first != want.first || x.range.last != want.last || x.sub != 0)
              fail("RAM descriptor " + std::to_string(conventional) + ": expected "
                   + hex8(want.first) + "-" + hex8(want.last));
          }
        ++conventional;
      }
  if (conventional != ram.size())
    fail("expected " + std::to_string(ram.size()) + " RAM descriptors, got "
         + std::to_string(conventional));
  struct
  {
    Elf const *prog;
    u64 offset;
    char const *type;
  } const progs_held[]
      = { { &kernel, koff, "reserved" }, { sigma0, 0, "dedicated" }, { root, 0, "bootloader" } };
  for (auto const &h : progs_held)
    if (h.prog)
      for (Elf32_Phdr const &ph : h.prog->loads)
        {
          u64 const a = (ph.p_paddr + h.offset) & 0xffffffff;
          if (!described(d, h.type, { a, a + ph.p_memsz - 1 }))
            fail(h.prog->path + ": no " + h.type + " descriptor holds its segment at " + hex8(a));
        }
  if (!described(d, "bootloader", { mbi, mbi + Page - 1 }))
    fail("no bootloader descriptor holds the module information record at " + hex8(mbi));
  // The CPU start-up code at the loader's link address, where secondary CPUs park.
  Range const cpu_boot{ loader.symbol("cpu_bootup_code_start"),
                        loader.symbol("cpu_bootup_code_end") - 1 };
  if (!described(d, "bootloader", cpu_boot, 0))
    fail("no bootloader descriptor (sub 0) holds the loader's CPU start-up code at "
         + hex8(cpu_boot.first));

  // Entry points.
  expect_fact(r, "kip.sigma0",
              "ip=" + hex8(sigma0 ? sigma0->eh.e_entry : 0) + " sp=" + hex8(kip.sigma0_esp));
  expect_fact(r, "kip.root",
              "ip=" + hex8(root ? root->eh.e_entry : 0) + " sp=" + hex8(kip.root_esp));
  expect_fact(r, "kip.platform", std::string("\"") + board.name + "\"");
  expect_fact(r, "kip.midr", midr);
  expect_fact(r, "kip.mpidr", "0x80000000");

  // The version strings, the test value patched into each placeholder.
  Kernel_options const ko = kernel_options(ke->cmdline);
  for (size_t i = 0; i < strings.size(); ++i)
    {
      std::string s = strings[i];
      if (i > 0 && ko.utest && s.rfind("utest_opts=", 0) == 0)
        {
          size_t const room = s.size() - 11;
          s.replace(11, std::min(room, ko.utest_v.size()), ko.utest_v.substr(0, room));
        }
      expect_fact(r, "kip.string[" + std::to_string(i) + "]", quoted(s));
    }
  if (r.fact("kip.string[" + std::to_string(strings.size()) + "]"))
    fail("more version strings than the kernel has");

  // The options record: the kernel's defaults, its command line, the console, the run's flags.
  expect_fact(r, "kopts", hex8(moved(kopts_link)));
  expect_fact(r, "kopts.magic", hex8(kopts.magic));
  expect_fact(r, "kopts.version", std::to_string(kopts.version));
  uint32_t const flags = kopts.flags | ko.flags | Uart_flags | (noserial ? 0x4u : 0u);
  expect_fact(r, "kopts.flags", hex8(flags));
  expect_fact(r, "kopts.kmemsize", std::to_string(ko.kmemsize ? ko.kmemsize_v : kopts.kmemsize));
  expect_fact(r, "kopts.uart.variant", "0");
  expect_fact(r, "kopts.uart.base_baud", "0");
  expect_fact(r, "kopts.uart.baud", "115200");
  expect_fact(r, "kopts.uart.irqno", std::to_string(board.uart_irq));
  expect_fact(r, "kopts.uart.reg_shift", "0");
  expect_fact(r, "kopts.uart.access_type", "2");
  expect_fact(r, "kopts.uart.base_address", hex16(board.uart_base));
  expect_fact(r, "kopts.core_spin_addr", hex16(kopts.core_spin_addr));
  // The copy ends with a NUL, so what the image held behind it no longer shows.
  std::string kmon(kopts.kmon_cmd, strnlen(kopts.kmon_cmd, sizeof(kopts.kmon_cmd)));
  if (ko.kmon)
    kmon = ko.kmon_v;
  expect_fact(r, "kopts.kmon_cmd", quoted(kmon));
  expect_fact(r, "kopts.tbuf_entries", std::to_string(ko.tbuf ? ko.tbuf_v : kopts.tbuf_entries));
  expect_fact(r, "kopts.out_buf", std::to_string(ko.out_buf ? ko.out_buf_v : kopts.out_buf));

  // sigma0 and the root task called, or not there.
  for (auto const &c : { std::make_pair("sigma0", sigma0), std::make_pair("root", root) })
    {
      std::string const key = std::string("call.") + c.first;
      if (!c.second)
        expect_fact(r, key, "none");
      else if (!r.has_line(key + ": " + hex8(c.second->eh.e_entry), r.start)
               || !r.has_line(key + ": returned", r.start))
        fail(key + ": not called at " + hex8(c.second->eh.e_entry) + " or did not return");
    }

  // The modules as the root task finds them: the base modules first, then the others in image
  // order, each moved to a 4 KiB boundary from the module area up in image order, its CRC-32
  // that of the packed file.
  u64 area = board.module_area;
  size_t const after = strlen(Loader_options::Modaddr) + 1; // the name and one separator
  size_t at = find_option(bc, Loader_options::Modaddr);
  if (at != std::string::npos && at + after <= bc.size())
    area = round_up(board.ram_base + strtoul(bc.c_str() + at + after, nullptr, 0), Page)
           & 0xffffffff;
  u64 total = 0;
  for (Entry const &e : m.entries)
    total += round_up(e.contents.size(), Page);
  // They move behind the firmware's tree where it lies on the area.
  u64 const first = lowest_free(ram, used, total, Page, area);
  bool const behind_tree = tree.given() && fdt.first <= area + total - 1 && fdt.last >= area
                           && first == round_up(fdt.last + 1, Page);
  if (first != area && !behind_tree)
    fail("the module area " + hex8(area) + " is not free for " + std::to_string(total)
         + " bytes (first free " + hex8(first) + ")");
  std::map<Entry const *, u64> start;
  u64 next = first;
  for (Entry const &e : m.entries)
    start[&e] = next, next += round_up(e.contents.size(), Page);
  std::vector<Entry const *> order;
  for (char const *k : { "kernel", "sigma0", "roottask" })
    if (Entry const *e = m.find(k))
      order.push_back(e);
  for (Entry const &e : m.entries)
    if (e.kind == "module")
      order.push_back(&e);
  // The copies the three programs were loaded from are released once loaded: a preset fill
  // overwrites them, so the root task reads the fill value there.
  size_t const preset = find_option(bc, Loader_options::Presetmem);
  unsigned const preset_value
      = preset == std::string::npos
            ? 0
            : strtoul(bc.c_str() + preset + strlen(Loader_options::Presetmem), nullptr, 0) & 0xff;
  if (root)
    {
      expect_fact(r, "roottask.mbi", hex8(mbi));
      expect_fact(r, "roottask.mods", std::to_string(order.size() + tree.given()));
      for (size_t i = 0; i < order.size(); ++i)
        {
          Entry const &e = *order[i];
          char crc[16];
          bool const released = preset != std::string::npos && e.kind != "module";
          snprintf(crc, sizeof(crc), "0x%08x",
                   crc32(released ? Bytes(e.contents.size(), preset_value) : e.contents));
          std::string const kind = e.kind == "roottask" || e.kind == "kernel" || e.kind == "sigma0"
                                       ? e.kind
                                       : "module";
          expect_fact(r, "roottask.mod[" + std::to_string(i) + "]",
                      "kind=" + kind + " start=" + hex8(start[&e])
                          + " end=" + hex8(start[&e] + e.contents.size()) + " crc32=" + crc
                          + " cmdline=" + quoted(e.cmdline));
          if (e.kind == "module"
              && !described(d, "bootloader", { start[&e], start[&e] + e.contents.size() - 1 }, 7))
            fail(e.cmdline + ": no bootloader descriptor (sub 7) holds the moved module");
        }
      // The tree, byte for byte as the firmware placed it, behind the modules.
      if (tree.given())
        {
          std::string const key = "roottask.mod[" + std::to_string(order.size()) + "]";
          expect_fact(r, key,
                      "kind=module start=" + hex8(fdt.first) + " end=" + hex8(fdt.last + 1)
                          + Host::formatted(" crc32=0x%08x", crc32(tree.bytes))
                          + " cmdline=\"fdt\"");
          if (!described(d, "bootloader", fdt, 7))
            fail("no bootloader descriptor (sub 7) holds the device tree at " + hex8(fdt.first));
          if (!tree.model.empty())
            expect_fact(r, "roottask.fdt.model", quoted(tree.model));
        }
    }

  check_preset_fill(r);

  // Bytes of free RAM the kernel was asked to read: the preset value, where one was given.
  size_t const probe = ke->cmdline.find(" -demo_probe=");
  if (probe != std::string::npos)
    {
      char const *s = ke->cmdline.c_str() + probe + 13;
      for (char *end;; s = end + 1)
        {
          u64 const a = strtoul(s, &end, 0);
          if (end == s)
            break;
          Range const byte{ a, a };
          bool const in_ram
              = std::any_of(ram.begin(), ram.end(), [&](Range e) { return e.holds(byte); });
          bool const in_use = std::any_of(d.begin(), d.end(), [&](Desc const &x) {
            return x.type != "conventional" && x.range.holds(byte);
          });
          if (!in_ram || in_use)
            fail("probe " + hex8(a) + " is not free RAM");
          char want[8];
          snprintf(want, sizeof(want), "0x%02x", preset_value);
          if (preset != std::string::npos)
            expect_fact(r, "probe[" + hex8(a) + "]", want);
          if (*end != ',')
            break;
        }
    }

  // The loader's own lines that say the same: nothing at all with the console detached.
  if (noserial)
    {
      if (r.start != 0)
        fail("the console was detached, yet the loader printed " + std::to_string(r.start)
             + " lines");
    }
  else
    {
      std::vector<std::string> want = { "", "Nq Bootstrapper" };
      if (find_option(bc, Loader_options::Wait) != std::string::npos)
        want = { "", "Nq Bootstrapper is waiting for key input to continue...", "    ...going on.",
                 "", "Nq Bootstrapper" };
      for (size_t i = 0; i < want.size(); ++i)
        if (i >= r.lines.size() || r.lines[i] != want[i])
          fail("log line " + std::to_string(i + 1) + ": expected \"" + want[i] + "\"");
      u64 sum = 0;
      std::vector<std::string> ram_lines, want_ram;
      for (size_t i = 0; i < r.start; ++i)
        if (r.lines[i].rfind("  RAM: ", 0) == 0)
          ram_lines.push_back(r.lines[i]);
      for (Range const &e : ram)
        {
          want_ram.push_back(Host::formatted("  RAM: %016llx - %016llx: %llukB", e.first, e.last,
                                             (e.last - e.first + 1) >> 10));
          sum += e.last - e.first + 1;
        }
      if (ram_lines != want_ram)
        fail("the RAM lines are not those of " + std::to_string(ram.size()) + " entries from "
             + hex8(ram[0].first));
      auto expect_line = [&](std::string const &l) {
        if (!r.has_line(l, 0, r.start))
          fail("missing loader line \"" + l + "\"");
      };
      if (tree.given())
        expect_line(
            Host::formatted("  Device tree at %08llx [%zu bytes]", fdt.first, tree.bytes.size()));
      else if (std::none_of(r.lines.begin(), r.lines.begin() + r.start, [](std::string const &l) {
                 return l.rfind("  No device tree at r2 ", 0) == 0;
               }))
        fail("no line says that no device tree was found");
      if (tree.has_ram && !probed && find_option(bc, Loader_options::Mem) == std::string::npos)
        expect_line(
            Host::formatted("  Memory size is %lluMB from the device tree (%08llx - %08llx)",
                            tree.ram_size >> 20, tree.ram_base, tree.ram_base + tree.ram_size - 1));
      if (probed)
        // Probed up to the cap: the emulated boards have that much RAM from the base.
        expect_line(Host::formatted("  Memory size is %luMB (%08llx - %08llx)",
                                    static_cast<unsigned long>(board.probe_mb),
                                    u64(board.ram_base),
                                    u64(board.ram_base) + (u64(board.probe_mb) << 20) - 1));
      expect_line("  Total RAM: " + std::to_string(sum >> 20) + "MB");
      expect_line(
          Host::formatted("  Moving up to %zu modules behind %llx", m.entries.size(), area));
      expect_line(Host::formatted("    [%9llx, %9llx] {%9llx} Boot   bootstrap", link,
                                  u64(loader.symbol("_end")) - 1,
                                  u64(loader.symbol("_end")) - link));
      std::string const back = "  Non-HYP kernel detected but running in HYP mode, switching back.";
      if (entered_hyp && !hyp)
        expect_line(back);
      if (!entered_hyp && r.has_line(back, 0, r.start))
        fail("entered in SVC mode, yet the loader says \"" + back.substr(2) + "\"");
      if (!entered_hyp && hyp)
        expect_line("  Detected HYP kernel, switching to HYP mode");
      std::string const name = ke->cmdline.substr(0, ke->cmdline.find(' '));
      std::string const starting = Host::formatted("  Starting kernel %s at %08llx", name.c_str(),
                                                   moved(kernel.eh.e_entry));
      if (r.start == 0 || r.lines[r.start - 1] != starting)
        fail("the line before the kernel's report is not \"" + starting + "\"");
    }
  return failures ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
  std::map<std::string, std::string> a;
  for (int i = 1; i + 1 < argc; i += 2)
    a[argv[i]] = argv[i + 1];
  std::string const entered = a.count("--entered") ? a["--entered"] : "";
  if (argc % 2 == 0 || !a.count("--log") || !a.count("--manifest") || !a.count("--loader")
      || !a.count("--image") || (entered != "" && entered != "hyp" && entered != "svc"))
    {
      fprintf(stderr,
              "usage: %s --log LOG --manifest MANIFEST --loader ELF --image IMAGE"
              " [--entered hyp|svc] [--midr VALUE]\n",
              argv[0]);
      return 2;
    }
  if (a.count("--dtb") != a.count("--dtb-at"))
    die("--dtb and --dtb-at come together");
  Boot_files::Handed_tree const tree
      = a.count("--dtb") ? Boot_files::read_handed_tree(a["--dtb"], a["--dtb-at"], a["--dtb-ram"],
                                                        a["--dtb-model"])
                         : Boot_files::Handed_tree();
  int const status = check(a["--log"], a["--manifest"], a["--loader"], a["--image"], entered,
                           a.count("--midr") ? a["--midr"] : "", tree);
  if (status == 0)
    printf("report_check: %s: the report matches the manifest and the ELF files\n",
           a["--log"].c_str());
  return status;
}
