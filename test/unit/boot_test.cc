// Whole boots on the host: the demo system packed by the image tool, placed in the board's RAM
// window where the firmware puts it, rebased by the start-up step and run through the boot
// driver up to the jump into the kernel. What is checked is what a user of the loader looks
// for: the boot log, where everything landed, and the records the kernel is handed.

#include <ctype.h>
#include <elf.h>
#include <stddef.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "boot_modules.h"
#include "console_run.h"
#include "console_traffic.h"
#include "device_tree.h"
#include "formatted.h"
#include "head.h"
#include "host_console.h"
#include "host_cpu.h"
#include "host_files.h"
#include "host_link.h"
#include "host_mmio.h"
#include "host_platform.h"
#include "host_ram.h"
#include "imx_manual.h"
#include "imx_uart_model.h"
#include "init_kip.h"
#include "kip.h"
#include "koptions.h"
#include "mbi.h"
#include "memory_map.h"
#include "recording_register_block.h"
#include "startup.h"
#include "uart_imx.h"

namespace {

using namespace Host;
using Nq::Kip::Mem_desc;
using Nq_kernel_options::Options;
using Test_console::reboot_lines;

std::string const Demo_dir = NQ_BOARD_DIR "/examples";
std::string const Trees = NQ_FDT_TREES;
// The i.MX 6UL EVK's, the host build's board's (scripts/deps.sh check fetches it).
std::string const Board_tree = NQ_REAL_TREES "/imx6ul-14x14-evk.dtb";

enum : unsigned long
{
  Uart_base = 0x02020000, // the console UART of the board the kernel options name
  Link_address = 0x81000000,
  Mod_area = 0x81100000,
  Probed_ram_last = 0x8fffffff, // the probe stops at 256 MB
};

char const Kernel_args[]
    = "-kmemsize=0x2000000 -tbuf_entries=128 -out_buf=8192 -kmon_cmd=help -utest_opts=demo";

template <typename T = char> T *at(unsigned long long addr)
{
  return reinterpret_cast<T *>(static_cast<unsigned long>(addr));
}

std::string hex(unsigned long v)
{
  char b[16];
  snprintf(b, sizeof(b), "%08lx", v);
  return b;
}

// ---- the demo programs as their ELF files describe them -------------------------------------

struct Program
{
  Bytes file;
  uint32_t entry = 0;
  std::vector<Elf32_Phdr> loads;
  uint32_t kip = 0, kopts = 0; // addresses in the type-16 and type-17 headers, 0 for none
};

Program const &program(std::string const &name)
{
  static std::map<std::string, Program> cache;
  auto i = cache.find(name);
  if (i != cache.end())
    return i->second;

  Program p;
  p.file = read_bytes(Demo_dir + "/" + name);
  Elf32_Ehdr eh;
  memcpy(&eh, p.file.data(), sizeof(eh));
  p.entry = eh.e_entry;
  for (unsigned n = 0; n < eh.e_phnum; ++n)
    {
      Elf32_Phdr ph;
      memcpy(&ph, p.file.data() + eh.e_phoff + n * eh.e_phentsize, sizeof(ph));
      if (ph.p_type == PT_LOAD && ph.p_memsz)
        p.loads.push_back(ph);
      else if (ph.p_type == 16)
        p.kip = ph.p_paddr;
      else if (ph.p_type == 17)
        p.kopts = ph.p_paddr;
    }
  return cache.emplace(name, p).first->second;
}

// The segments of `prog`, moved by `offset`, hold the file's bytes and zeros behind them. The
// kernel's records are written after loading, so `code_only` leaves its data segments out.
void expect_loaded(Program const &prog, unsigned long offset, bool code_only = false)
{
  for (Elf32_Phdr const &ph : prog.loads)
    {
      if (code_only && !(ph.p_flags & PF_X))
        continue;
      SCOPED_TRACE(hex(ph.p_paddr));
      char const *dst = at(ph.p_paddr + offset);
      EXPECT_EQ(memcmp(dst, prog.file.data() + ph.p_offset, ph.p_filesz), 0);
      EXPECT_EQ(std::count(dst + ph.p_filesz, dst + ph.p_memsz, 0), long(ph.p_memsz - ph.p_filesz));
    }
}

// ---- images -----------------------------------------------------------------------------------

Bytes build_image(std::string const &manifest)
{
  Temp_dir tmp;
  Outcome r = run({ mkbootimage_tool(), "build", "-o", tmp.path() + "/demo.img", "--loader",
                    standin_loader(), manifest });
  EXPECT_EQ(r.status, 0) << r.err;
  return read_bytes(tmp.path() + "/demo.img");
}

// The demo system as the board build packs it, built once per test program.
Bytes const &demo_image()
{
  static Bytes const img = build_image(Demo_dir + "/demo.manifest");
  return img;
}

// The demo system with another kernel or other kernel options, or other programs for sigma0
// and the root task, each built once.
Bytes const &image_with_kernel(std::string const &kernel, std::string const &args = Kernel_args,
                               std::string const &sigma0 = "demo_sigma0.elf",
                               std::string const &roottask = "demo_roottask.elf")
{
  static std::map<std::string, Bytes> cache;
  std::string const key = kernel + " " + args + " " + sigma0 + " " + roottask;
  auto i = cache.find(key);
  if (i != cache.end())
    return i->second;

  Temp_dir tmp;
  std::string const d = Demo_dir + "/";
  write_text(tmp.path() + "/demo.manifest", "bootstrap -modaddr 0x01100000\nkernel " + d + kernel
                                                + " " + args + "\nsigma0 " + d + sigma0
                                                + "\nroottask " + d + roottask + "\nmodule " + d
                                                + "demo_hello.elf\nmodule " + d + "demo.cfg\n");
  return cache.emplace(key, build_image(tmp.path() + "/demo.manifest")).first->second;
}

size_t record_offset(Bytes const &img)
{
  auto i = std::search(img.begin(), img.end(), Image_info_magic,
                       Image_info_magic + sizeof(Image_info_magic));
  EXPECT_NE(i, img.end());
  return i - img.begin();
}

// A command line that ends at a page boundary with an unreadable page behind it, so that a
// read beyond its terminating NUL faults.
class Guarded_string
{
public:
  explicit Guarded_string(std::string const &s)
  {
    size_t const page = 4096, len = s.size() + 1, pages = (len + page - 1) / page + 1;
    _size = pages * page;
    _map = static_cast<char *>(
        mmap(nullptr, _size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(_map, MAP_FAILED);
    mprotect(_map + _size - page, page, PROT_NONE);
    _s = _map + _size - page - len;
    memcpy(_s, s.c_str(), len);
  }
  ~Guarded_string() { munmap(_map, _size); }
  Guarded_string(Guarded_string const &) = delete;
  Guarded_string &operator=(Guarded_string const &) = delete;

  char const *c_str() const { return _s; }

private:
  char *_map, *_s;
  size_t _size;
};

// ---- the platform -----------------------------------------------------------------------------

// A module a platform adds on its own, for filling the module information record.
struct Extra_module : Internal_module_base
{
  Extra_module() : Internal_module_base("extra") {}
  void set_region(nqutil_nqmod_mod *m) const override
  {
    m->mod_start = 0x9f000000;
    m->mod_end = 0x9f000010;
  }
};

Extra_module extra_modules[130];

// The test platform with its operations logged. Its RAM probe sees memory that wraps round at
// the RAM window's size, as a board with that much RAM would.
class Boot_platform : public Test_platform
{
public:
  // The firmware's tree from r2, as the board's ARM platform takes it; a platform that
  // ignores r2 stands for the loader before it took the tree.
  void init_dt(Internal_module_list &l) override
  {
    calls.push_back("init_dt");
    internal_at_init = l.cnt;
    if (takes_tree)
      firmware_tree.take(boot_args.r[2], l);
    for (unsigned i = 0; i < add_internal; ++i)
      l.push_front(&extra_modules[i]);
  }
  void setup_memory_map() override
  {
    calls.push_back("setup_memory_map");
    Test_platform::setup_memory_map();
  }
  void exit_boot_services() override { calls.push_back("exit_boot_services"); }
  void setup_kernel_config(nq_kernel_info_t *k) override
  {
    calls.push_back("setup_kernel_config");
    config_kip = k;
  }
  void late_setup(nq_kernel_info_t *k) override
  {
    calls.push_back("late_setup");
    late_kip = k;
  }
  void setup_kernel_options(Options *o) override
  {
    calls.push_back("setup_kernel_options");
    lko = o;
  }
  void boot_kernel(unsigned long entry) override
  {
    calls.push_back("boot_kernel");
    Test_platform::boot_kernel(entry);
  }
  unsigned read_phys32(unsigned long a) override { return Test_platform::read_phys32(wrap(a)); }
  void write_phys32(unsigned long a, unsigned v) override
  {
    Test_platform::write_phys32(wrap(a), v);
  }

  static unsigned long wrap(unsigned long a) { return ram_base() + (a - ram_base()) % Ram_size; }

  bool probed() const
  {
    return std::find(calls.begin(), calls.end(), "setup_memory_map") != calls.end();
  }

  unsigned add_internal = 0;
  bool takes_tree = true;
  std::vector<std::string> calls;
  unsigned internal_at_init = ~0u;
  nq_kernel_info_t *config_kip = nullptr, *late_kip = nullptr;
  Options *lko = nullptr;
};

// ---- a boot -----------------------------------------------------------------------------------

struct Boot_run
{
  bool halted = false;
  bool waits_for_key = false;
  std::string log;
  std::vector<std::string> lines;

  // The first line at or after `from` that equals `l`, or matches it as a regular expression
  // when `l` starts with "re:"; lines.size() when there is none.
  size_t find(std::string const &l, size_t from = 0) const
  {
    bool const re = l.rfind("re:", 0) == 0;
    std::regex const e(re ? l.substr(3) : "");
    for (size_t i = from; i < lines.size(); ++i)
      if (re ? std::regex_match(lines[i], e) : lines[i] == l)
        return i;
    return lines.size();
  }
  bool has(std::string const &l) const { return find(l) < lines.size(); }
  bool ends_with(std::string const &t) const
  {
    return log.size() >= t.size() && log.compare(log.size() - t.size(), t.size(), t) == 0;
  }
};

// Each of `expected` on its own line, in this order (gaps allowed).
void expect_in_order(Boot_run const &r, std::vector<std::string> const &expected)
{
  size_t at = 0;
  for (std::string const &l : expected)
    {
      size_t i = r.find(l, at);
      if (i == r.lines.size())
        {
          ADD_FAILURE() << "missing, or out of order: \"" << l << "\"\nlog:\n" << r.log;
          return;
        }
      at = i + 1;
    }
}

class Boot : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(exists(standin_loader())) << "build the board first";
    ASSERT_TRUE(exists(Demo_dir + "/demo_kernel.elf")) << "build the board first";
    ram_window();
  }

  // The image where the entry code leaves it (at its link address, unless `run_at` says
  // otherwise), through the start-up step.
  void place(Bytes const &img, unsigned long run_at = Link_address)
  {
    ASSERT_FALSE(img.empty());
    clear_ram_window();
    memcpy(at(run_at), img.data(), img.size());
    memcpy(&image_info, at(run_at) + record_offset(img), sizeof(Image_info));
    modinfo_max_payload_addr = 0;
    link().image_start = run_at;
    link().module_data_end = run_at + img.size();
    init_modules_infos();
    link().image_end = static_cast<unsigned long>(image_info.end_of_binary);

    // A fresh loader: the driver's own state, what the board's console set-up leaves for the
    // kernel, nothing logged yet.
    _mod_addr = Mod_area;
    kuart = Nq_kernel_options::Uart();
    kuart.variant = 3;
    kuart.baud = 115200;
    kuart.irqno = 58;
    kuart.access_type = Nq_kernel_options::Uart_type_mmio;
    kuart.base_address = 0x02020000;
    kuart_flags = Nq_kernel_options::F_uart_baud | Nq_kernel_options::F_uart_base
                  | Nq_kernel_options::F_uart_irq;
    cpu_log() = Cpu_log();
    plat.calls.clear();
    plat.loaded.clear();
    plat.reboots = 0;
    plat.add_internal = 0;
    plat.takes_tree = true;
    boot_args = Boot_args{ { 0, 0, 0, 0 } };
    plat.lko = nullptr;
    plat.config_kip = plat.late_kip = nullptr;
  }

  // `tree` where a firmware puts it, and its address in r2.
  static void hand_over(Bytes const &tree, unsigned long addr)
  {
    memcpy(at(addr), tree.data(), tree.size());
    boot_args.r[2] = addr;
  }

  // The module information record's entry named `name`, or null.
  static nqutil_nqmod_mod const *entry_named(nqutil_nqmod_info const *mbi, char const *name)
  {
    for (unsigned i = 0; i < mbi->mods_count; ++i)
      if (mods_of(mbi)[i].cmdline && !strcmp(at(mods_of(mbi)[i].cmdline), name))
        return &mods_of(mbi)[i];
    return nullptr;
  }

  // startup(cmdline) with `console` as the console (null: none); how it ended, without the log.
  static Boot_run run_startup(char const *cmdline, Nq::Uart *console)
  {
    Boot_run r;
    Console_capture cap(console);
    try
      {
        r.halted = halts([&] { startup(cmdline); });
    } catch (Waits_for_key const &)
      {
        r.waits_for_key = true;
    }
    return r;
  }

  // startup(cmdline) with `uart` as the console (null: none).
  Boot_run boot(char const *cmdline, Capture_uart *uart)
  {
    Boot_run r = run_startup(cmdline, uart);
    if (uart)
      r.log = uart->text();
    std::istringstream in(r.log);
    for (std::string l; std::getline(in, l);)
      r.lines.push_back(l);
    return r;
  }

  Boot_run boot(char const *cmdline)
  {
    Capture_uart uart;
    return boot(cmdline, &uart);
  }

  // The command line as it lies in memory behind the loader's own, faulting beyond its end.
  Boot_run boot_guarded(std::string const &cmdline)
  {
    Guarded_string s(cmdline);
    return boot(s.c_str());
  }

  // The loader's command line as the entry code passes it.
  static char const *image_cmdline() { return mod_info_mbi_cmdline(mod_header); }

  static Mod_info &record_of_kind(Mod_info_flags kind)
  {
    for (Mod_info *m = module_infos; m != mod_end_iter(); ++m)
      if ((m->flags & Mod_info_flag_mod_mask) == kind)
        return *m;
    ADD_FAILURE() << "no module of kind " << kind;
    return *module_infos;
  }

  static void remove_kind(Mod_info_flags kind)
  {
    Mod_info &m = record_of_kind(kind);
    m.flags &= ~uint64_t(Mod_info_flag_mod_mask);
  }

  static unsigned long entry_called()
  {
    auto const &e = cpu_log().entries_called;
    return e.size() == 1 ? e[0] : 0;
  }

  static nq_kernel_info_t *kip_at(unsigned long a) { return at<nq_kernel_info_t>(a); }

  static nqutil_nqmod_info const *mbi_of(nq_kernel_info_t const *kip)
  {
    return at<nqutil_nqmod_info const>(kip->user_ptr);
  }

  static nqutil_nqmod_mod const *mods_of(nqutil_nqmod_info const *mbi)
  {
    return at<nqutil_nqmod_mod const>(mbi->mods_addr);
  }

  // The packed record copied out, as the kernel reads it.
  static Options options_at(unsigned long a)
  {
    Options o;
    memcpy(&o, at(a), sizeof(o));
    return o;
  }

  // The flags the demo kernel's command line and the console give: "-kmemsize" 0x20000,
  // "-tbuf_entries" 0x40000, "-out_buf" 0x80000, "-kmon_cmd" 0x800000, the UART's 0x700000.
  static uint32_t o_flags_parsed() { return 0xfe0000; }

  // The descriptors up to the first empty slot, read by bytes: a kernel may put the area off
  // a word boundary.
  static std::vector<Mem_desc> descriptors(nq_kernel_info_t *kip)
  {
    std::vector<Mem_desc> v;
    for (char const *p = reinterpret_cast<char const *>(Mem_desc::first(kip));;
         p += sizeof(Mem_desc))
      {
        Mem_desc d;
        memcpy(&d, p, sizeof(d));
        if (!d._l && !d._h)
          return v;
        v.push_back(d);
      }
  }

  // The one descriptor that holds [first, last], or null.
  static Mem_desc const *holder(std::vector<Mem_desc> const &d, unsigned long first,
                                unsigned long last)
  {
    Mem_desc const *found = nullptr;
    for (Mem_desc const &m : d)
      if (m.type() != Mem_desc::Conventional && m.start() <= first && last <= m.end())
        {
          if (found)
            return nullptr;
          found = &m;
        }
    return found;
  }

  // The version strings, from the one behind the kernel's version text up to the empty one.
  static std::vector<std::string> features(nq_kernel_info_t *kip)
  {
    std::vector<std::string> v;
    char const *s = reinterpret_cast<char const *>(kip) + kip->offset_version_strings * 16;
    for (s += strlen(s) + 1; *s; s += strlen(s) + 1)
      v.push_back(s);
    return v;
  }

  Boot_platform plat;
  Chosen_platform chosen{ &plat };
};

// ---- the demo system ----------------------------------------------------------------------------

TEST_F(Boot, DemoSystemBootsToTheKernel)
{
  place(demo_image());
  Program const &kernel = program("demo_kernel.elf");
  Program const &sigma0 = program("demo_sigma0.elf");
  Program const &root = program("demo_roottask.elf");
  Boot_run r = boot(image_cmdline());
  ASSERT_TRUE(r.halted);

  nq_kernel_info_t *kip = kip_at(kernel.kip);
  std::string const bootstrap_line
      = Host::formatted("    [%9lx, %9lx] {%9lx} Boot   bootstrap", Link_address,
                        link().image_end - 1, link().image_end - Link_address);

  // The boot log, as it shows on the console.
  expect_in_order(r,
                  {
                      "",
                      "Nq Bootstrapper",
                      "re:  Build: #[0-9]+ [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                      "UTC, " __VERSION__,
                      "  Scanning up to 256 MB RAM, starting at offset 32MB",
                      "  Memory size is 256MB (80000000 - 8fffffff)",
                      "  RAM: 0000000080000000 - 000000008fffffff: 262144kB",
                      "  Total RAM: 256MB",
                      "  Scanning demo_kernel.elf",
                      "  Scanning demo_sigma0.elf",
                      "  Scanning demo_roottask.elf",
                      "  Moving up to 5 modules behind 81100000",
                      "re:  moving module 04 .*",
                      "re:  moving module 00 .*",
                      "  Loading demo_kernel.elf",
                      "  find kernel info page...",
                      "  found kernel info page (via ELF) at " + hex(kernel.kip),
                      "  Loading demo_sigma0.elf",
                      "  Loading demo_roottask.elf",
                      "Regions of list 'regions'",
                      bootstrap_line,
                      "  found kernel options (via ELF) at " + hex(kernel.kopts),
                      "  Sigma0 config    ip:" + hex(sigma0.entry) + " sp:80480000",
                      "  Roottask config  ip:" + hex(root.entry) + " sp:80580000",
                      "  Starting kernel demo_kernel.elf at " + hex(kernel.entry),
                  });
  EXPECT_TRUE(r.ends_with("  Starting kernel demo_kernel.elf at " + hex(kernel.entry) + "\n"
                          + reboot_lines))
      << "the kernel is the last thing";
  EXPECT_EQ(r.find("Nq Bootstrapper"), 1u) << "the banner comes first";
  EXPECT_FALSE(r.has("re:.*WARNING.*")) << r.log;

  // The jump, and the platform's operations in the order the stages call them.
  EXPECT_EQ(entry_called(), kernel.entry);
  EXPECT_EQ(plat.calls,
            (std::vector<std::string>{ "init_dt", "setup_memory_map", "exit_boot_services",
                                       "setup_kernel_config", "late_setup", "setup_kernel_options",
                                       "boot_kernel" }));
  EXPECT_EQ(plat.internal_at_init, 0u);
  EXPECT_EQ(plat.config_kip, kip);
  EXPECT_EQ(plat.late_kip, kip);
  EXPECT_EQ(plat.lko, at<Options>(kernel.kopts));
  EXPECT_EQ(plat.reboots, 1) << "after the kernel returned on the host";

  // The programs at their link addresses.
  expect_loaded(kernel, 0, true);
  expect_loaded(sigma0, 0);
  expect_loaded(root, 0);

  // The kernel info page.
  EXPECT_EQ(kip->magic, NQ_KERNEL_INFO_MAGIC);
  EXPECT_EQ(kip->sigma0_eip, sigma0.entry);
  EXPECT_EQ(kip->root_eip, root.entry);
  EXPECT_STREQ(kip->platform_info.name, "imx6ul");
  std::vector<Mem_desc> d = descriptors(kip);
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d[0].type(), Mem_desc::Conventional);
  EXPECT_EQ(d[0].start(), ram_base());
  EXPECT_EQ(d[0].end(), Probed_ram_last);
  EXPECT_EQ(std::count_if(d.begin(), d.end(),
                          [](Mem_desc const &m) { return m.type() == Mem_desc::Conventional; }),
            1);
  struct Expect_held
  {
    Program const *prog;
    Mem_desc::Mem_type type;
  } const held[] = { { &kernel, Mem_desc::Reserved },
                     { &sigma0, Mem_desc::Dedicated },
                     { &root, Mem_desc::Bootloader } };
  for (Expect_held const &h : held)
    for (Elf32_Phdr const &ph : h.prog->loads)
      {
        Mem_desc const *m = holder(d, ph.p_paddr, ph.p_paddr + ph.p_memsz - 1);
        ASSERT_NE(m, nullptr) << hex(ph.p_paddr);
        EXPECT_EQ(m->type(), h.type) << hex(ph.p_paddr);
      }
  EXPECT_EQ(holder(d, Link_address, Link_address), nullptr) << "the loader's range is free";

  // The module information record: the base modules, then the further ones, all moved to
  // whole pages from the module area up, their contents intact.
  nqutil_nqmod_info const *mbi = mbi_of(kip);
  ASSERT_EQ(mbi->mods_count, 5u);
  Mem_desc const *mbi_desc = holder(d, kip->user_ptr, kip->user_ptr + 4095);
  ASSERT_NE(mbi_desc, nullptr);
  EXPECT_EQ(mbi_desc->type(), Mem_desc::Bootloader);
  struct Expect_mod
  {
    uint64_t kind;
    std::string file, cmdline;
  } const mods[] = {
    { Mod_info_flag_mod_kernel, "demo_kernel.elf", std::string("demo_kernel.elf ") + Kernel_args },
    { Mod_info_flag_mod_sigma0, "demo_sigma0.elf", "demo_sigma0.elf" },
    { Mod_info_flag_mod_roottask, "demo_roottask.elf", "demo_roottask.elf" },
    { Mod_info_flag_mod_unspec, "demo_hello.elf", "demo_hello.elf" },
    { Mod_info_flag_mod_unspec, "demo.cfg", "demo.cfg" },
  };
  unsigned long lowest = ~0UL;
  for (unsigned i = 0; i < 5; ++i)
    {
      SCOPED_TRACE(i);
      nqutil_nqmod_mod const &m = mods_of(mbi)[i];
      Bytes const f = read_bytes(Demo_dir + "/" + mods[i].file);
      EXPECT_EQ(m.flags, mods[i].kind);
      ASSERT_NE(m.cmdline, 0u);
      EXPECT_STREQ(at(m.cmdline), mods[i].cmdline.c_str());
      EXPECT_GE(m.mod_start, Mod_area);
      EXPECT_EQ(m.mod_start % 4096, 0u);
      ASSERT_EQ(m.mod_end - m.mod_start, f.size());
      EXPECT_EQ(memcmp(at(m.mod_start), f.data(), f.size()), 0);
      lowest = std::min<unsigned long>(lowest, m.mod_start);
    }
  EXPECT_EQ(lowest, Mod_area);

  // The kernel options: the kernel's command line, then the console and the run's flags.
  Options const o = options_at(kernel.kopts);
  EXPECT_EQ(o.magic, 0x4e714b43u); // 'NqKC'
  EXPECT_EQ(o.version, 3u);
  EXPECT_EQ(o.kmemsize, 0x2000000u);
  EXPECT_EQ(o.tbuf_entries, 128u);
  EXPECT_EQ(o.out_buf, 8192u);
  EXPECT_STREQ(o.kmon_cmd, "help");
  EXPECT_EQ(memcmp(&o.uart, &kuart, sizeof(kuart)), 0);
  EXPECT_EQ(o.flags, o_flags_parsed());

  // The test value in its placeholder, the placeholder's length kept.
  EXPECT_EQ(features(kip),
            (std::vector<std::string>{ "demo:report", "utest_opts=demo            " }));
}

// ---- the loader's command line ----------------------------------------------------------------

TEST_F(Boot, WithoutOptionsRamIsProbedAndModulesGoToTheDefaultArea)
{
  for (char const *cmdline : { static_cast<char const *>(nullptr), "", "bootstrap" })
    {
      SCOPED_TRACE(cmdline ? std::string("\"") + cmdline + "\"" : "null");
      place(demo_image());
      Boot_run r = boot(cmdline);
      ASSERT_TRUE(r.halted);
      EXPECT_TRUE(plat.probed());
      expect_in_order(r, { "  RAM: 0000000080000000 - 000000008fffffff: 262144kB",
                           "  Moving up to 5 modules behind 81100000" });
      EXPECT_EQ(entry_called(), program("demo_kernel.elf").entry);
    }
}

struct Ram_case
{
  char const *cmdline;
  std::vector<std::pair<unsigned long long, unsigned long long>> ram; // first, last
  bool probed;
  bool boots;
};

TEST_F(Boot, RamOptions)
{
  Ram_case const cases[] = {
    { "bootstrap -mem=64M@0x80000000", { { 0x80000000, 0x83ffffff } }, false, true },
    { "bootstrap -mem=64M@0x80000000 -mem=16M@0x88000000",
      { { 0x80000000, 0x83ffffff }, { 0x88000000, 0x88ffffff } },
      false,
      true },
    // No "@", and the size 0: both passed over, so the probe runs.
    { "bootstrap -mem=64M -mem=0@0x80000000", { { 0x80000000, 0x8fffffff } }, true, true },
    // 2^30 at 2 GiB, cut at the address limit.
    { "bootstrap -mem=1G@2G", { { 0x80000000, 0xbcffffff } }, false, true },
    // The size wraps to 0 in 32 bits.
    { "bootstrap -mem=4G@0", { { 0x80000000, 0x8fffffff } }, true, true },
    { "bootstrap -mem=", { { 0x80000000, 0x8fffffff } }, true, true },
    { "bootstrap -maxmem=512 -mem=1G@2G", { { 0x80000000, 0x9fffffff } }, false, true },
    // Read in base 10: a limit of 0 bytes, no RAM, nowhere to put the module record.
    { "bootstrap -maxmem=0x100", {}, true, false },
  };
  for (Ram_case const &c : cases)
    {
      SCOPED_TRACE(c.cmdline);
      place(demo_image());
      Boot_run r = boot_guarded(c.cmdline);
      ASSERT_TRUE(r.halted);
      EXPECT_EQ(plat.probed(), c.probed);

      std::vector<std::string> ram_lines, expected;
      unsigned long long total = 0;
      for (std::string const &l : r.lines)
        if (l.rfind("  RAM: ", 0) == 0)
          ram_lines.push_back(l);
      for (auto const &e : c.ram)
        {
          std::string const b = Host::formatted("  RAM: %016llx - %016llx: %llukB", e.first,
                                                e.second, (e.second - e.first + 1) >> 10);
          expected.push_back(b);
          total += e.second - e.first + 1;
        }
      EXPECT_EQ(ram_lines, expected);
      EXPECT_TRUE(r.has("  Total RAM: " + std::to_string(total >> 20) + "MB")) << r.log;

      if (!c.boots)
        {
          EXPECT_EQ(entry_called(), 0u);
          EXPECT_TRUE(
              r.ends_with("fatal: could not allocate MBI memory: 4096 bytes\n\n" + reboot_lines))
              << r.log;
          continue;
        }
      // The kernel is told the same RAM.
      ASSERT_EQ(entry_called(), program("demo_kernel.elf").entry);
      std::vector<std::pair<unsigned long long, unsigned long long>> told;
      for (Mem_desc const &m : descriptors(kip_at(program("demo_kernel.elf").kip)))
        if (m.type() == Mem_desc::Conventional)
          told.push_back({ m.start(), m.end() });
      EXPECT_EQ(told, c.ram);
    }
}

TEST_F(Boot, ModuleAreaOption)
{
  struct Case
  {
    char const *cmdline;
    unsigned long area;
  } const cases[] = {
    { "bootstrap -modaddr 0x01100000", 0x81100000 },
    { "bootstrap -modaddr=0x01100000", 0x81100000 },
    // Rounded up to a page.
    { "bootstrap -modaddr 0x1001", 0x80002000 },
    // Nothing behind the option: as if it were not given.
    { "bootstrap -modaddr", 0x81100000 },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.cmdline);
      place(demo_image());
      Boot_run r = boot_guarded(c.cmdline);
      ASSERT_TRUE(r.halted);
      EXPECT_TRUE(r.has("  Moving up to 5 modules behind " + hex(c.area))) << r.log;
      ASSERT_EQ(entry_called(), program("demo_kernel.elf").entry);
      nqutil_nqmod_info const *mbi = mbi_of(kip_at(program("demo_kernel.elf").kip));
      EXPECT_EQ(mods_of(mbi)[0].mod_start, c.area) << "the kernel's file is the lowest module";
    }
}

// Above 0x7FFFFFFE the value is refused; from 0x7FFFF001 up, rounded up to a page, the area
// would start at 0, and is refused as well. 0x7FFFF000 is the last page: no RAM there.
TEST_F(Boot, RejectsModuleAreaBeyondTheAddressSpace)
{
  struct Case
  {
    char const *value;
    char const *tail;
  } const cases[] = {
    { "0x7FFFFFFF", "  Total RAM: 256MB\nBogus '-modaddr 0x7fffffff' parameter\n\n" },
    { "0x7FFFFFFE", "  Total RAM: 256MB\nBogus '-modaddr 0x7ffffffe' parameter\n\n" },
    { "0x7FFFF001", "  Total RAM: 256MB\nBogus '-modaddr 0x7ffff001' parameter\n\n" },
    { "0x7FFFF000", "  Moving up to 5 modules behind fffff000\n"
                    "fatal: could not find free RAM region for modules\n" },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.value);
      place(demo_image());
      Boot_run r = boot_guarded(std::string("bootstrap -modaddr ") + c.value);
      ASSERT_TRUE(r.halted);
      EXPECT_NE(r.log.find(c.tail), std::string::npos) << r.log;
      EXPECT_TRUE(r.ends_with(reboot_lines)) << r.log;
      EXPECT_EQ(entry_called(), 0u);
    }
}

TEST_F(Boot, PresetFillsFreeRamAndKeepsEveryRecordedRange)
{
  struct Case
  {
    char const *option;
    unsigned char value;
  } const cases[] = {
    { "-presetmem=0x1AB", 0xab }, // the low 8 bits
    { "-presetmem=none", 0x00 },  // not a number
  };
  Program const &kernel = program("demo_kernel.elf");
  unsigned long const free_byte = 0x81f00000, ram_last = 0x81ffffff;
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.option);
      place(demo_image());
      *at(free_byte) = 0x55;
      *at(ram_last + 1) = 0x55;
      Boot_run r = boot_guarded(std::string("bootstrap -mem=32M@0x80000000 ") + c.option);
      ASSERT_TRUE(r.halted);
      ASSERT_EQ(entry_called(), kernel.entry);

      std::string const fill_line = Host::formatted(
          "Presetting memory         80001000 -         800fffff to '0x%x'", c.value);
      expect_in_order(r, { "  found kernel options (via ELF) at " + hex(kernel.kopts), fill_line,
                           "  Sigma0 config    ip:80400000 sp:80480000" });
      EXPECT_EQ(*at<unsigned char>(free_byte), c.value);
      EXPECT_EQ(*at<unsigned char>(ram_last), c.value);
      EXPECT_EQ(*at<unsigned char>(ram_last + 1), 0x55) << "not RAM";

      // The programs, the moved modules and their record are untouched, and the records
      // filled afterwards.
      expect_loaded(kernel, 0, true);
      expect_loaded(program("demo_sigma0.elf"), 0);
      expect_loaded(program("demo_roottask.elf"), 0);
      nq_kernel_info_t *kip = kip_at(kernel.kip);
      nqutil_nqmod_info const *mbi = mbi_of(kip);
      ASSERT_EQ(mbi->mods_count, 5u);
      for (unsigned i = 3; i < 5; ++i)
        {
          nqutil_nqmod_mod const &m = mods_of(mbi)[i];
          Bytes const f = read_bytes(Demo_dir + "/" + at(m.cmdline));
          ASSERT_EQ(m.mod_end - m.mod_start, f.size());
          EXPECT_EQ(memcmp(at(m.mod_start), f.data(), f.size()), 0) << at(m.cmdline);
        }
      EXPECT_EQ(options_at(kernel.kopts).kmemsize, 0x2000000u);
      EXPECT_EQ(descriptors(kip).size(), 6u);
    }
}

TEST_F(Boot, NoserialDetachesTheConsoleAndTellsTheKernel)
{
  // With no console nothing waits for a key either: the key queue is empty and must stay
  // unread.
  for (char const *cmdline : { "bootstrap -noserial", "bootstrap -noserial -wait" })
    {
      SCOPED_TRACE(cmdline);
      place(demo_image());
      Capture_uart uart;
      uart.endless_keys = false;
      Boot_run r = boot(cmdline, &uart);
      ASSERT_TRUE(r.halted);
      EXPECT_FALSE(r.waits_for_key);
      EXPECT_EQ(uart.raw(), "");
      ASSERT_EQ(entry_called(), program("demo_kernel.elf").entry);
      Options const o = options_at(program("demo_kernel.elf").kopts);
      EXPECT_EQ(o.flags, o_flags_parsed() | 0x4) << "and the loader's own \"-noserial\"";
      EXPECT_EQ(o.kmemsize, 0x2000000u);
    }
}

TEST_F(Boot, WaitOption)
{
  struct Case
  {
    char const *cmdline;
    bool waits;
  } const cases[] = {
    { "bootstrap -wait", true },
    { "bootstrap x-wait", false },      // not an option of its own
    { "bootstrap x-wait -wait", true }, // the search goes on
    { "bootstrap -waitx", true },       // only the option's own text counts
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.cmdline);
      place(demo_image());
      Boot_run r = boot_guarded(c.cmdline);
      ASSERT_TRUE(r.halted);
      ASSERT_GE(r.lines.size(), 5u);
      if (c.waits)
        EXPECT_EQ(std::vector<std::string>(r.lines.begin(), r.lines.begin() + 5),
                  (std::vector<std::string>{
                      "", "Nq Bootstrapper is waiting for key input to continue...",
                      "    ...going on.", "", "Nq Bootstrapper" }));
      else
        EXPECT_EQ(r.lines[1], "Nq Bootstrapper");
      EXPECT_EQ(entry_called(), program("demo_kernel.elf").entry);
    }
}

TEST_F(Boot, WaitHoldsTheBootUntilAKeyComes)
{
  place(demo_image());
  Capture_uart uart;
  uart.endless_keys = false;
  Boot_run r = boot("bootstrap -wait", &uart);
  EXPECT_TRUE(r.waits_for_key);
  EXPECT_EQ(r.log, "\nNq Bootstrapper is waiting for key input to continue...\n");
  EXPECT_TRUE(plat.calls.empty());
}

// ---- the console on the board's UART ------------------------------------------------------------

// The capture UART takes every byte at once; the board's UART holds 32 ahead of the line and
// sends one every 86.8 us at 115200 baud. Each boot runs twice, with the capture UART and with
// the board's console driver over a model of that UART at the board's address: the line must
// carry, byte for byte, what the capture UART got, the key included that the fatal path reads
// through the receiver, and the driver must have sent every byte as a blocking write of its
// own, access for access (console_traffic.h). A boot that ends in a reset request loses what
// the line has not sent by then, as on the board, so the fatal path's last line must be out
// before it asks for the reset.
TEST_F(Boot, WholeLogLeavesTheBoardsUartIntact)
{
  struct Case
  {
    char const *cmdline; // null: the image's own
    char const *keys;
    std::string tail; // how the log ends
    bool waits;       // for a key that never comes
  } const cases[] = {
    { nullptr, "x",
      "  Starting kernel demo_kernel.elf at " + hex(program("demo_kernel.elf").entry)
          + "\r\n\r\n\033[1mKey press reboots...\033[m\r\nRebooting.\r\n\r\n",
      false },
    { "bootstrap -modaddr 0x7FFFFFFF", "x",
      "parameter\r\n\r\n\r\n\033[1mKey press reboots...\033[m\r\nRebooting.\r\n\r\n", false },
    { "bootstrap -modaddr 0x7FFFFFFF", "",
      "parameter\r\n\r\n\r\n\033[1mKey press reboots...\033[m\r\n", true },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(std::string(c.cmdline ? c.cmdline : "the image's command line") + ", keys \""
                   + c.keys + "\"");
      place(demo_image());
      Capture_uart capture;
      capture.keys = c.keys;
      capture.endless_keys = false;
      Boot_run const captured = run_startup(c.cmdline ? c.cmdline : image_cmdline(), &capture);
      std::string const log = capture.raw();
      ASSERT_GE(log.size(), c.tail.size());
      ASSERT_EQ(log.substr(log.size() - c.tail.size()), c.tail) << log;
      EXPECT_EQ(captured.waits_for_key, c.waits);

      place(demo_image());
      Imx_uart_model board;
      board.keys = c.keys;
      board.key_wait_polls = 1000;
      Register_tap tap(board);
      Mmio_device attached(Uart_base, Imx_manual::Block_size, tap);
      Nq::Uart_imx_mmio uart(Nq::Uart_imx::Type_imx6, Uart_base);
      uart.startup();
      ASSERT_EQ(tap.trace(),
                (std::vector<Register_tap::Access>{
                    W(Imx_manual::UBIR, 15), W(Imx_manual::UBMR, 347), W(Imx_manual::UCR1, 0x0001),
                    W(Imx_manual::UCR2, 0x4027), W(Imx_manual::UCR3, 0x0004),
                    W(Imx_manual::UCR4, 0x8000), W(Imx_manual::UFCR, 0x2201) }));
      tap.clear_trace();
      Boot_run const sent = run_startup(c.cmdline ? c.cmdline : image_cmdline(), &uart);
      EXPECT_EQ(plat.reboots, c.waits ? 0 : 1);
      if (plat.reboots)
        board.reset();
      else
        board.drain(); // the CPU waits for a key, the line goes on
      EXPECT_EQ(board.cut(), 0u) << "bytes the reset took from the FIFO";
      EXPECT_EQ(sent.halted, captured.halted);
      EXPECT_EQ(sent.waits_for_key, c.waits);
      EXPECT_EQ(board.lost(), 0u) << "bytes written into a full FIFO";
      EXPECT_EQ(board.keys, "");
      std::string const &line = board.sent();
      auto const differ = std::mismatch(line.begin(), line.end(), log.begin(), log.end());
      EXPECT_TRUE(line == log) << "the line carried " << line.size() << " of " << log.size()
                               << " bytes, the first difference at byte "
                               << differ.first - line.begin() << ":\n"
                               << line;
      Console_traffic const traffic = judge_console_traffic(tap.trace());
      EXPECT_EQ(traffic.fault, "");
      EXPECT_TRUE(traffic.sent == log) << traffic.sent.size() << " bytes sent";
      EXPECT_EQ(traffic.keys, c.keys);
    }
}

// ---- the image's modules ------------------------------------------------------------------------

TEST_F(Boot, RejectsImageWithoutKernel)
{
  place(demo_image());
  remove_kind(Mod_info_flag_mod_kernel);
  Boot_run r = boot(image_cmdline());
  ASSERT_TRUE(r.halted);
  EXPECT_TRUE(r.ends_with("  Total RAM: 256MB\nNo kernel module available\n" + reboot_lines))
      << r.log;
  EXPECT_EQ(entry_called(), 0u);
}

TEST_F(Boot, MissingSigma0OrRootTaskIsWarnedAboutAndTheBootGoesOn)
{
  struct Case
  {
    Mod_info_flags kind;
    char const *warning;
    char const *file;
  } const cases[] = {
    { Mod_info_flag_mod_sigma0, "  WARNING: No sigma0 module specified -- setup might not boot!",
      "demo_sigma0.elf" },
    { Mod_info_flag_mod_roottask,
      "  WARNING: No roottask module specified -- setup might not boot!", "demo_roottask.elf" },
  };
  Program const &kernel = program("demo_kernel.elf");
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.file);
      place(demo_image());
      remove_kind(c.kind);
      Boot_run r = boot(image_cmdline());
      ASSERT_TRUE(r.halted);
      ASSERT_EQ(entry_called(), kernel.entry);
      expect_in_order(r, { "  Scanning demo_kernel.elf", c.warning,
                           "  Moving up to 5 modules behind 81100000",
                           "  Starting kernel demo_kernel.elf at " + hex(kernel.entry) });
      EXPECT_FALSE(r.has(std::string("  Scanning ") + c.file));
      EXPECT_FALSE(r.has(std::string("  Loading ") + c.file));

      // Not loaded, entry 0, still handed to the root task as a plain module.
      Program const &p = program(c.file);
      char const *link = at(p.loads[0].p_paddr);
      EXPECT_EQ(std::count(link, link + p.loads[0].p_memsz, 0), long(p.loads[0].p_memsz));
      nq_kernel_info_t *kip = kip_at(kernel.kip);
      bool const sigma0 = c.kind == Mod_info_flag_mod_sigma0;
      EXPECT_EQ(kip->sigma0_eip, sigma0 ? 0u : program("demo_sigma0.elf").entry);
      EXPECT_EQ(kip->root_eip, sigma0 ? program("demo_roottask.elf").entry : 0u);
      nqutil_nqmod_info const *mbi = mbi_of(kip);
      ASSERT_EQ(mbi->mods_count, 5u);
      EXPECT_EQ(mods_of(mbi)[2].flags, uint64_t(Mod_info_flag_mod_unspec));
      EXPECT_STREQ(at(mods_of(mbi)[2].cmdline), c.file);
    }
}

TEST_F(Boot, ProgramsAreFoundByTheirKindWhereverTheTableHoldsThem)
{
  // Module 0 is sigma0 or the root task and the kernel comes behind it: module 0 is no
  // missing program. (The kernel's command line is the first record's, here module 0's.)
  std::string const d = Demo_dir + "/";
  std::string const kernel = "kernel " + d + "demo_kernel.elf\n",
                    sigma0 = "sigma0 " + d + "demo_sigma0.elf\n",
                    roottask = "roottask " + d + "demo_roottask.elf\n";
  for (std::string const &entries : { sigma0 + kernel + roottask, roottask + kernel + sigma0 })
    {
      SCOPED_TRACE(entries);
      Temp_dir tmp;
      write_text(tmp.path() + "/m.manifest", "bootstrap -modaddr 0x01100000\n" + entries);
      place(build_image(tmp.path() + "/m.manifest"));
      Boot_run r = boot(image_cmdline());
      ASSERT_TRUE(r.halted);
      ASSERT_EQ(entry_called(), program("demo_kernel.elf").entry) << r.log;
      EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
      expect_loaded(program("demo_sigma0.elf"), 0);
      expect_loaded(program("demo_roottask.elf"), 0);
      nq_kernel_info_t const *kip = kip_at(program("demo_kernel.elf").kip);
      EXPECT_EQ(kip->sigma0_eip, program("demo_sigma0.elf").entry);
      EXPECT_EQ(kip->root_eip, program("demo_roottask.elf").entry);
    }
}

TEST_F(Boot, KernelWithoutCommandLineGetsNoOptions)
{
  place(demo_image());
  record_of_kind(Mod_info_flag_mod_kernel).cmdline = 0;
  Program const &kernel = program("demo_kernel.elf");
  Boot_run r = boot(image_cmdline());
  ASSERT_TRUE(r.halted);
  ASSERT_EQ(entry_called(), kernel.entry);
  EXPECT_TRUE(r.has("  Starting kernel [KERNEL] at " + hex(kernel.entry))) << r.log;

  nq_kernel_info_t *kip = kip_at(kernel.kip);
  EXPECT_EQ(mods_of(mbi_of(kip))[0].cmdline, 0u);
  Options const o = options_at(kernel.kopts);
  EXPECT_EQ(o.flags, 0x700000u) << "only the console's";
  EXPECT_EQ(o.kmemsize, 0u);
  EXPECT_EQ(o.tbuf_entries, 256u) << "as linked";
  EXPECT_EQ(memcmp(&o.uart, &kuart, sizeof(kuart)), 0);
  EXPECT_EQ(features(kip),
            (std::vector<std::string>{ "demo:report", "utest_opts=                " }));
}

TEST_F(Boot, ModuleRecordHoldsAtMost128Entries)
{
  // The image's 5 modules and those the platform adds.
  for (unsigned extra : { 123u, 124u })
    {
      SCOPED_TRACE(extra);
      place(demo_image());
      plat.add_internal = extra;
      Boot_run r = boot(image_cmdline());
      ASSERT_TRUE(r.halted);
      if (extra == 123)
        {
          ASSERT_EQ(entry_called(), program("demo_kernel.elf").entry);
          nqutil_nqmod_info const *mbi = mbi_of(kip_at(program("demo_kernel.elf").kip));
          ASSERT_EQ(mbi->mods_count, 128u);
          EXPECT_STREQ(at(mods_of(mbi)[127].cmdline), "extra");
          continue;
        }
      EXPECT_EQ(entry_called(), 0u);
      size_t const report = r.log.find("pkg/bootstrap/");
      ASSERT_NE(report, std::string::npos) << r.log;
      Test_console::expect_assertion(r.log.substr(report), "server/src/startup",
                                     "void startup(const char*)", "mbi->mods_count <= 128");
    }
}

// ---- "-verify": the modules' digests ------------------------------------------------------------

// md5sum's digest of `bytes`, the reference for contents the image tool did not digest.
std::string md5sum_of(char const *bytes, size_t size)
{
  Temp_dir tmp;
  std::string const path = tmp.path() + "/contents";
  write_bytes(path, Bytes(bytes, bytes + size));
  Outcome r = run({ "md5sum", path });
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, 32);
}

// A digest of the whole RAM window: what a boot left there.
size_t window_hash()
{
  return std::hash<std::string_view>()(std::string_view(at(ram_base()), Ram_size));
}

TEST_F(Boot, VerifyOptionChecksEveryDigestAndChangesNothingElse)
{
  // The command lines lie outside the RAM window, so both boots start from the same bytes.
  place(demo_image());
  Boot_run plain = boot_guarded("bootstrap -modaddr 0x01100000");
  ASSERT_EQ(entry_called(), program("demo_kernel.elf").entry);
  size_t const plain_ram = window_hash();

  place(demo_image());
  Boot_run verified = boot_guarded("bootstrap -verify -modaddr 0x01100000");
  ASSERT_TRUE(verified.halted);
  EXPECT_EQ(entry_called(), program("demo_kernel.elf").entry) << verified.log;
  EXPECT_EQ(window_hash(), plain_ram) << "the same bytes written";

  // One line more, before any module is read as a program.
  size_t const line = verified.find("  Verified the MD5 digests of 5 modules");
  ASSERT_LT(line, verified.lines.size()) << verified.log;
  EXPECT_EQ(verified.lines[line - 1], "  Total RAM: 256MB");
  EXPECT_EQ(verified.lines[line + 1], "  Scanning demo_kernel.elf");
  std::vector<std::string> without = verified.lines;
  without.erase(without.begin() + line);
  EXPECT_EQ(without, plain.lines);

  // The image tool writes lower case; upper case spells the same digests.
  place(demo_image());
  for (Mod_info const *mi = module_infos; mi != mod_end_iter(); ++mi)
    for (char *c = at(mi->md5sum_compr); *c; ++c)
      *c = static_cast<char>(toupper(*c));
  Boot_run upper = boot_guarded("bootstrap -verify -modaddr 0x01100000");
  EXPECT_EQ(entry_called(), program("demo_kernel.elf").entry) << upper.log;
  EXPECT_TRUE(upper.has("  Verified the MD5 digests of 5 modules")) << upper.log;
}

TEST_F(Boot, VerifyOptionRejectsAModuleWhoseContentsChanged)
{
  // A byte flipped where the digest takes whole blocks, in the middle and in the last block;
  // or the contents kept and the recorded digest's last digit changed, so that the two
  // digests differ only in their last byte.
  enum Change
  {
    First_byte,
    Last_byte,
    Last_digit,
  };
  struct Case
  {
    unsigned index;
    char const *name;
    Change change;
  } const cases[] = {
    { 0, "demo_kernel.elf", First_byte },
    { 2, "demo_roottask.elf", Last_byte },
    { 4, "demo.cfg", Last_byte },
    { 3, "demo_hello.elf", Last_digit },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      place(demo_image());
      Mod_info const &mi = module_infos[c.index];
      ASSERT_STREQ(at(mi.name), c.name);
      char *contents = at(mi.start);
      char *digest = at(mi.md5sum_compr);
      if (c.change == Last_digit)
        digest[31] = digest[31] == '0' ? '1' : '0';
      else
        contents[c.change == Last_byte ? mi.size - 1 : 0] ^= 0x20;
      std::string const recorded = digest;
      std::string const now = md5sum_of(contents, mi.size);
      ASSERT_NE(now, recorded);

      Boot_run r = boot_guarded("bootstrap -verify -modaddr 0x01100000");
      ASSERT_TRUE(r.halted);
      EXPECT_EQ(entry_called(), 0u);
      EXPECT_TRUE(r.ends_with(
          "  Total RAM: 256MB\nModule " + std::to_string(c.index) + " (" + c.name + "): MD5 digest "
          + now + " of its contents does not match the recorded " + recorded + "\n" + reboot_lines))
          << r.log;
    }
}

TEST_F(Boot, VerifyOptionRejectsMalformedDigests)
{
  // sigma0's digest string, changed in place; the strings behind it stay as they were.
  struct Case
  {
    char const *what;
    void (*change)(char *digest);
  } const cases[] = {
    { "empty", [](char *d) { d[0] = 0; } },
    { "one digit short", [](char *d) { d[31] = 0; } },
    // The characters on either side of each range of digits.
    { "'/', below '0'", [](char *d) { d[7] = '/'; } },
    { "':', above '9'", [](char *d) { d[7] = ':'; } },
    { "'@', below 'A'", [](char *d) { d[7] = '@'; } },
    { "'G', above 'F'", [](char *d) { d[7] = 'G'; } },
    { "'`', below 'a'", [](char *d) { d[7] = '`'; } },
    { "'g', above 'f'", [](char *d) { d[7] = 'g'; } },
    { "a blank in front", [](char *d) { d[0] = ' '; } },
    // Its NUL gone, the digest runs on into the next string: the message quotes 40 characters.
    { "too long", [](char *d) { d[32] = '0'; } },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      place(demo_image());
      Mod_info const &mi = module_infos[1];
      ASSERT_STREQ(at(mi.name), "demo_sigma0.elf");
      char *digest = at(mi.md5sum_compr);
      ASSERT_EQ(strlen(digest), 32u);
      c.change(digest);
      std::string const shown = std::string(digest).substr(0, 40);

      Boot_run r = boot_guarded("bootstrap -verify -modaddr 0x01100000");
      ASSERT_TRUE(r.halted);
      EXPECT_EQ(entry_called(), 0u);
      EXPECT_TRUE(r.ends_with("  Total RAM: 256MB\nModule 1 (demo_sigma0.elf): MD5 digest '" + shown
                              + "' is not 32 hexadecimal digits\n" + reboot_lines))
          << r.log;
    }
}

// ---- the platform -------------------------------------------------------------------------------

TEST_F(Boot, WithoutPlatformHangsUpAfterSayingSo)
{
  place(demo_image());
  Platform_base::platform = nullptr;
  Capture_uart uart;
  bool halted;
  std::string sent_before_end;
  {
    Console_capture cap(&uart);
    halted = halts([] { startup("bootstrap -wait"); });
    sent_before_end = uart.raw();
  }
  EXPECT_TRUE(halted);
  EXPECT_EQ(sent_before_end, "No platform found, hangup.") << "sent before the CPU stops";
  EXPECT_EQ(uart.raw(), sent_before_end);
  EXPECT_TRUE(cpu_log().entries_called.empty());
  EXPECT_EQ(plat.reboots, 0);
}

// ---- kernels ------------------------------------------------------------------------------------

TEST_F(Boot, KernelVariantsAndTheirRecords)
{
  struct Case
  {
    char const *file;
    unsigned long offset;
    unsigned long kip, kopts;
    char const *kip_line, *kopts_line, *load_line;
  } const cases[] = {
    { "demo_kernel.elf", 0, 0x80101000, 0x80102003,
      "  found kernel info page (via ELF) at 80101000",
      "  found kernel options (via ELF) at 80102003", "  Loading demo_kernel.elf" },
    // No record headers: the page by its magic, the options on the page behind it.
    { "demo_kernel_scan.elf", 0, 0x80101000, 0x80102000, "  found kernel info page at 80101000",
      "  assuming kernel options directly following the KIP.", "  Loading demo_kernel_scan.elf" },
    // Linked over the loader: moved to the lowest free 2 MiB boundary.
    { "demo_kernel_reloc.elf", 0xff000000, 0x80001000, 0x80002003,
      "  found kernel info page (via ELF) at 80001000",
      "  found kernel options (via ELF) at 80002003",
      "  Loading demo_kernel_reloc.elf (offset -0x1000000)" },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.file);
      Program const &kernel = program(c.file);
      place(image_with_kernel(c.file));
      Boot_run r = boot(image_cmdline());
      ASSERT_TRUE(r.halted);
      unsigned long const entry = kernel.entry + c.offset;
      EXPECT_EQ(entry_called(), entry);
      expect_in_order(r, { c.load_line, c.kip_line, c.kopts_line,
                           "  Starting kernel " + std::string(c.file) + " at " + hex(entry) });

      expect_loaded(kernel, c.offset, true);
      nq_kernel_info_t *kip = kip_at(c.kip);
      EXPECT_EQ(kip->magic, NQ_KERNEL_INFO_MAGIC);
      EXPECT_EQ(plat.config_kip, kip);
      EXPECT_EQ(mbi_of(kip)->mods_count, 5u);
      EXPECT_EQ(kip->sigma0_eip, program("demo_sigma0.elf").entry);
      Options const o = options_at(c.kopts);
      EXPECT_EQ(o.magic, 0x4e714b43u);
      EXPECT_EQ(o.kmemsize, 0x2000000u);
      EXPECT_EQ(plat.lko, at<Options>(c.kopts));

      // The kernel is told where its segments really are.
      std::vector<Mem_desc> d = descriptors(kip);
      for (Elf32_Phdr const &ph : kernel.loads)
        {
          Mem_desc const *m
              = holder(d, ph.p_paddr + c.offset, ph.p_paddr + c.offset + ph.p_memsz - 1);
          ASSERT_NE(m, nullptr) << hex(ph.p_paddr);
          EXPECT_EQ(m->type(), Mem_desc::Reserved);
        }
    }
}

TEST_F(Boot, RejectsKernelsWhoseRecordsAreNotTheLoaders)
{
  // Each kernel has one value of its records wrong; both records are found, then refused.
  struct Case
  {
    char const *file;
    char const *message;
    bool options_parsed; // the refusal comes after the options are filled
  } const cases[] = {
    { "demo_kernel_kopts_version.elf",
      "Cannot boot kernel with incompatible options version: 2, need 3", false },
    { "demo_kernel_kopts_magic.elf", "Could not find kernel options page", false },
    { "demo_kernel_kip_version.elf", "cannot load kernels other than Tarnik", true },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.file);
      Program const &kernel = program(c.file);
      place(image_with_kernel(c.file));
      Boot_run r = boot(image_cmdline());
      ASSERT_TRUE(r.halted);
      EXPECT_EQ(entry_called(), 0u);
      EXPECT_TRUE(r.ends_with("  found kernel options (via ELF) at " + hex(kernel.kopts) + "\n"
                              + c.message + "\n" + reboot_lines))
          << r.log;
      // Nothing written into a record that was refused, nor into the page before its check.
      EXPECT_EQ(options_at(kernel.kopts).flags, c.options_parsed ? o_flags_parsed() : 0u);
      nq_kernel_info_t *kip = kip_at(kernel.kip);
      EXPECT_EQ(kip->user_ptr, 0u);
      EXPECT_EQ(kip->sigma0_eip, 0u);
      EXPECT_TRUE(descriptors(kip).empty());
    }
}

// Programs linked at virtual addresses, as real ones are: each is placed at its physical
// addresses, the kernel entered at its physical entry, sigma0 and the root task handed on at
// their virtual entries, where the kernel calls them.
TEST_F(Boot, ProgramsLinkedAtVirtualAddressesLoadAtTheirPhysicalOnes)
{
  Program const &kernel = program("demo_kernel_virt.elf");
  Program const &sigma0 = program("demo_sigma0_virt.elf");
  Program const &root = program("demo_roottask_virt.elf");
  for (Program const *p : { &kernel, &sigma0, &root })
    for (Elf32_Phdr const &ph : p->loads)
      ASSERT_NE(ph.p_vaddr, ph.p_paddr) << "not linked at a virtual address";
  place(image_with_kernel("demo_kernel_virt.elf", Kernel_args, "demo_sigma0_virt.elf",
                          "demo_roottask_virt.elf"));
  Boot_run r = boot(image_cmdline());
  ASSERT_TRUE(r.halted);
  EXPECT_EQ(entry_called(), 0x80100000u) << r.log;
  expect_in_order(r, { "  Loading demo_kernel_virt.elf",
                       "  found kernel info page (via ELF) at 80101000",
                       "  Loading demo_sigma0_virt.elf", "  Loading demo_roottask_virt.elf",
                       "  found kernel options (via ELF) at 80102003",
                       "  Sigma0 config    ip:00400000 sp:80480000",
                       "  Roottask config  ip:00500000 sp:80580000",
                       "  Starting kernel demo_kernel_virt.elf at 80100000" });

  expect_loaded(kernel, 0, true);
  expect_loaded(sigma0, 0);
  expect_loaded(root, 0);
  nq_kernel_info_t *kip = kip_at(0x80101000);
  EXPECT_EQ(kip->sigma0_eip, 0x00400000u);
  EXPECT_EQ(kip->root_eip, 0x00500000u);
  EXPECT_EQ(options_at(0x80102003).kmemsize, 0x2000000u);
  // The kernel is told where the programs' segments are placed.
  std::vector<Mem_desc> d = descriptors(kip);
  struct
  {
    Program const *prog;
    Mem_desc::Mem_type type;
  } const held[] = { { &kernel, Mem_desc::Reserved },
                     { &sigma0, Mem_desc::Dedicated },
                     { &root, Mem_desc::Bootloader } };
  for (auto const &h : held)
    for (Elf32_Phdr const &ph : h.prog->loads)
      {
        Mem_desc const *m = holder(d, ph.p_paddr, ph.p_paddr + ph.p_memsz - 1);
        ASSERT_NE(m, nullptr) << hex(ph.p_paddr);
        EXPECT_EQ(m->type(), h.type);
      }
}

// Records the loader reads and writes by words must lie on a word boundary (with the MMU off
// the first access would stop the board without a word), the descriptors inside the kernel's
// loaded segments. Each is refused before anything is written there.
TEST_F(Boot, RejectsKernelRecordsOffAWordBoundaryOrOutsideTheKernel)
{
  struct Case
  {
    char const *file;
    std::vector<std::string> end; // the last lines before the reboot
  } const cases[] = {
    { "demo_kernel_kip_unaligned.elf",
      { "  found kernel info page (via ELF) at 80101002",
        "Kernel (demo_kernel_kip_unaligned.elf): info page at 80101002 not word-aligned" } },
    { "demo_kernel_mem_unaligned.elf",
      { "  found kernel options (via ELF) at 80102003",
        "Kernel (demo_kernel_mem_unaligned.elf): descriptor area at 80101202 not word-aligned" } },
    { "demo_kernel_mem_outside.elf",
      { "  found kernel options (via ELF) at 80102003",
        "re:Kernel \\(demo_kernel_mem_outside\\.elf\\): descriptor area for [0-9]+ descriptors at "
        "80110000 outside its loaded segments" } },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.file);
      place(image_with_kernel(c.file));
      Boot_run r = boot(image_cmdline());
      ASSERT_TRUE(r.halted);
      EXPECT_EQ(entry_called(), 0u);
      EXPECT_TRUE(r.ends_with(reboot_lines)) << r.log;
      size_t const n = r.lines.size();
      ASSERT_GE(n, 6u);
      // Behind them only the reboot's four lines.
      size_t const first = r.find(c.end[0]);
      EXPECT_EQ(first, n - 6) << r.log;
      EXPECT_EQ(r.find(c.end[1], first), n - 5) << r.log;
      nq_kernel_info_t *kip = kip_at(0x80101000);
      EXPECT_EQ(kip->user_ptr, 0u);
      EXPECT_TRUE(descriptors(kip).empty());
      EXPECT_EQ(*at<uint32_t>(0x80110004), 0u) << "a descriptor behind the kernel";
    }
}

TEST_F(Boot, RejectsDescriptorAreaInsideTheFixedPart)
{
  place(image_with_kernel("demo_kernel_mem_offset.elf"));
  Boot_run r = boot(image_cmdline());
  ASSERT_TRUE(r.halted);
  EXPECT_EQ(entry_called(), 0u);
  size_t const report = r.log.find("pkg/bootstrap/");
  ASSERT_NE(report, std::string::npos) << r.log;
  Test_console::expect_assertion(
      r.log.substr(report), "server/src/init_kip",
      "void init_kip(nq_kernel_info_t*, boot_info_t*, nqutil_nqmod_info*, Region_list*, "
      "Region_list*)",
      "(unsigned long)md - (unsigned long)nqi >= sizeof(*nqi)");
  EXPECT_EQ(kip_at(program("demo_kernel_mem_offset.elf").kip)->user_ptr, 0u);
}

TEST_F(Boot, RejectsModulesWithoutRoomAboveTheModuleArea)
{
  // 17 MiB of RAM end right behind the loader's image.
  place(demo_image());
  Boot_run r = boot_guarded("bootstrap -mem=17M@0x80000000 -modaddr 0x01100000");
  ASSERT_TRUE(r.halted);
  EXPECT_EQ(entry_called(), 0u);
  // The demo's five files, each from a page boundary.
  unsigned long need = 0;
  for (char const *f :
       { "demo_kernel.elf", "demo_sigma0.elf", "demo_roottask.elf", "demo_hello.elf", "demo.cfg" })
    need += (read_bytes(Demo_dir + "/" + f).size() + 0xfff) & ~0xfffUL;
  expect_in_order(r, { "  Moving up to 5 modules behind 81100000",
                       "fatal: could not find free RAM region for modules",
                       Host::formatted("       need %lx bytes above 81100000", need),
                       "Regions of list 'RAM'", "Regions of list 'regions'" });
  EXPECT_TRUE(r.ends_with(reboot_lines)) << r.log;
  EXPECT_FALSE(r.has("  Loading demo_kernel.elf"));
}

TEST_F(Boot, FatalPathWithoutConsoleRebootsWithoutWaitingForAKey)
{
  place(demo_image());
  remove_kind(Mod_info_flag_mod_kernel);
  Capture_uart uart;
  uart.endless_keys = false;
  Boot_run r = boot("bootstrap -noserial", &uart);
  EXPECT_TRUE(r.halted);
  EXPECT_FALSE(r.waits_for_key);
  EXPECT_EQ(uart.raw(), "");
  EXPECT_EQ(plat.reboots, 1);
  EXPECT_EQ(entry_called(), 0u);
}

TEST_F(Boot, KernelCommandLineReachesItsRecords)
{
  struct Case
  {
    char const *args;
    uint32_t flags; // besides the console's
    uint32_t kmemsize, tbuf_entries, out_buf;
    char const *kmon_cmd, *utest;
    std::vector<std::string> warnings;
  } const cases[] = {
    // Both value forms, every boolean flag, a test value that fits: every flag bit the
    // options set, 0x1 to 0x800000 without 0x40, 0x800, 0x1000, 0x4000 and the console's.
    { "-kmemsize 64 -tbuf_entries=0x40 -out_buf=-1 -kmon_cmd=go -wait -serial_esc -noserial "
      "-noscreen -esc -nokmon -nohlt -apic -loadcnt -watchdog -irq0 -nosfn -kmon_never_stop "
      "-utest_opts=abc",
      0x8fa7bf,
      64,
      64,
      0xffffffff,
      "go",
      "utest_opts=abc             ",
      {} },
    // A test value cut to its placeholder; a legacy console option, which changes nothing.
    { "-kmemsize=0x2000000 -comport 2 -utest_opts=abcdefghijklmnopqrstuvwxyz",
      0x20000,
      0x2000000,
      256,
      4096,
      "",
      "utest_opts=abcdefghijklmnop",
      { "WARNING: Command line options -comport, -comspeed and -comirq", "         there.",
        "Warning: -utest_opts= argument too long for feature placeholder. Truncated to fit." } },
  };
  Program const &kernel = program("demo_kernel.elf");
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.args);
      place(image_with_kernel("demo_kernel.elf", c.args));
      Boot_run r = boot(image_cmdline());
      ASSERT_TRUE(r.halted);
      ASSERT_EQ(entry_called(), kernel.entry);
      Options const o = options_at(kernel.kopts);
      EXPECT_EQ(o.flags, c.flags | 0x700000) << "and the console's baud, base and irq";
      EXPECT_EQ(o.kmemsize, c.kmemsize);
      EXPECT_EQ(o.tbuf_entries, c.tbuf_entries);
      EXPECT_EQ(o.out_buf, c.out_buf);
      EXPECT_STREQ(o.kmon_cmd, c.kmon_cmd);
      EXPECT_EQ(features(kip_at(kernel.kip)), (std::vector<std::string>{ "demo:report", c.utest }));
      std::vector<std::string> expected = c.warnings;
      expected.push_back("  Starting kernel demo_kernel.elf at " + hex(kernel.entry));
      expect_in_order(r, expected);
      EXPECT_EQ(r.has("re:WARNING: Command line options.*"), !c.warnings.empty());
    }
}

// The kernel image may carry flags of its own in its options record: the parser and the
// hand-off only add theirs.
TEST_F(Boot, FlagsTheKernelImagePresetsSurviveTheHandOff)
{
  place(demo_image());
  Program const &kernel = program("demo_kernel.elf");
  // The record's flags (offset 8) inside the kernel's ELF file, where the image holds it.
  unsigned long file_flags = 0;
  for (Elf32_Phdr const &ph : kernel.loads)
    if (ph.p_paddr <= kernel.kopts && kernel.kopts + 188 <= ph.p_paddr + ph.p_filesz)
      file_flags = ph.p_offset + (kernel.kopts - ph.p_paddr) + 8;
  ASSERT_NE(file_flags, 0u) << "the options record lies in a segment's file bytes";
  unsigned char *f = at<unsigned char>(record_of_kind(Mod_info_flag_mod_kernel).start + file_flags);
  ASSERT_EQ(f[0] | f[1] | f[2] | f[3], 0) << "the demo kernel presets none";
  // "-wait" (0x1), which its command line lacks, and 0x800, which nothing in the loader sets.
  f[0] = 0x01;
  f[1] = 0x08;

  Boot_run r = boot(image_cmdline());
  ASSERT_TRUE(r.halted);
  ASSERT_EQ(entry_called(), kernel.entry) << r.log;
  // Its own, those of "-kmemsize", "-tbuf_entries", "-out_buf" and "-kmon_cmd", the console's.
  EXPECT_EQ(options_at(kernel.kopts).flags, 0xfe0801u);
}

} // namespace

// The loader rebases its module table to wherever it runs. 1 MiB above its link address it
// records itself there, over the module area it was given; the first free RAM behind its own
// range is where the image already holds its modules, page by page, so each stays in place.
TEST_F(Boot, ImageRunningAboveItsLinkAddressBootsFromWhereItIs)
{
  unsigned long const run_at = Link_address + 0x100000;
  place(demo_image(), run_at);
  Program const &kernel = program("demo_kernel.elf");
  Boot_run r = boot(image_cmdline());
  ASSERT_TRUE(r.halted);
  EXPECT_EQ(entry_called(), kernel.entry) << r.log;

  std::string const bootstrap_line
      = Host::formatted("    [%9lx, %9lx] {%9lx} Boot   bootstrap", run_at, link().image_end - 1,
                        link().image_end - run_at);
  EXPECT_TRUE(r.has(bootstrap_line)) << r.log;
  EXPECT_FALSE(r.has("re:.*WARNING.*")) << r.log;
  expect_in_order(r, { "  Moving up to 5 modules behind 81100000", "  Loading demo_kernel.elf" });
  EXPECT_FALSE(r.has("re:  moving module .*")) << r.log;

  nqutil_nqmod_info const *mbi = mbi_of(kip_at(kernel.kip));
  ASSERT_EQ(mbi->mods_count, 5u);
  char const *files[]
      = { "demo_kernel.elf", "demo_sigma0.elf", "demo_roottask.elf", "demo_hello.elf", "demo.cfg" };
  for (unsigned i = 0; i < 5; ++i)
    {
      SCOPED_TRACE(files[i]);
      nqutil_nqmod_mod const &m = mods_of(mbi)[i];
      Bytes const f = read_bytes(Demo_dir + "/" + files[i]);
      EXPECT_GE(m.mod_start, link().image_end) << "outside the loader's own range";
      EXPECT_LE(m.mod_end, run_at + demo_image().size()) << "where the image holds it";
      ASSERT_EQ(m.mod_end - m.mod_start, f.size());
      EXPECT_EQ(memcmp(at(m.mod_start), f.data(), f.size()), 0);
    }
  expect_loaded(kernel, 0, true);
  expect_loaded(program("demo_sigma0.elf"), 0);
  expect_loaded(program("demo_roottask.elf"), 0);
}

// ---- the firmware's device tree ----------------------------------------------------------------

namespace {

void put_be32(Bytes &b, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

uint32_t get_be32(Bytes const &b, size_t at)
{
  return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

enum : unsigned long
{
  Tree_at = 0x88000000, // QEMU's place for it: 128 MiB above the RAM base
};

} // namespace

TEST_F(Boot, WithoutATreeTheLogIsTheOldOnePlusOneLine)
{
  place(demo_image());
  plat.takes_tree = false;
  Boot_run const before = boot(image_cmdline());
  ASSERT_TRUE(before.halted);

  place(demo_image());
  Boot_run const after = boot(image_cmdline());
  ASSERT_TRUE(after.halted);
  std::vector<std::string> want = before.lines;
  ASSERT_GE(want.size(), 3u);
  want.insert(want.begin() + 3, "  No device tree at r2 00000000: null");
  EXPECT_EQ(after.lines, want);
  EXPECT_EQ(mbi_of(kip_at(program("demo_kernel.elf").kip))->mods_count, 5u);
}

TEST_F(Boot, BoardsTreeGivesTheRamAndReachesTheRootTaskIntact)
{
  Bytes const tree = read_bytes(Board_tree);
  ASSERT_FALSE(tree.empty()) << Board_tree << ": run `bash scripts/deps.sh check`";
  place(demo_image());
  hand_over(tree, Tree_at);
  Boot_run r = boot(image_cmdline());
  ASSERT_TRUE(r.halted);
  Program const &kernel = program("demo_kernel.elf");
  ASSERT_EQ(entry_called(), kernel.entry) << r.log;

  // The tree right behind the banner, its RAM instead of the probe's, its range recorded.
  std::string const found = "  Device tree at 88000000 [" + std::to_string(tree.size()) + " bytes]";
  EXPECT_EQ(r.find(found), 3u) << r.log;
  expect_in_order(r, { found, "  Memory size is 512MB from the device tree (80000000 - 9fffffff)",
                       "  RAM: 0000000080000000 - 000000009fffffff: 524288kB", "  Total RAM: 512MB",
                       "Regions of list 'regions'",
                       Host::formatted("    [%9lx, %9lx] {%9zx} Root   fdt", Tree_at,
                                       Tree_at + tree.size() - 1, tree.size()) });
  EXPECT_FALSE(r.has("re:  Scanning up to .*")) << "no probe";
  EXPECT_EQ(memcmp(at(Tree_at), tree.data(), tree.size()), 0);

  // The module information record: the image's five modules, then the tree, by its name.
  nq_kernel_info_t *kip = kip_at(kernel.kip);
  nqutil_nqmod_info const *mbi = mbi_of(kip);
  ASSERT_EQ(mbi->mods_count, 6u);
  nqutil_nqmod_mod const &t = mods_of(mbi)[5];
  EXPECT_EQ(entry_named(mbi, "fdt"), &t);
  EXPECT_EQ(t.flags, 0u);
  EXPECT_EQ(t.mod_start, Tree_at);
  EXPECT_EQ(t.mod_end, Tree_at + tree.size());

  // The kernel info page: RAM as the tree says, the tree the loader's memory like the modules.
  std::vector<Mem_desc> const d = descriptors(kip);
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d[0].type(), Mem_desc::Conventional);
  EXPECT_EQ(d[0].start(), 0x80000000u);
  EXPECT_EQ(d[0].end(), 0x9fffffffu);
  EXPECT_EQ(std::count_if(d.begin(), d.end(),
                          [](Mem_desc const &m) { return m.type() == Mem_desc::Conventional; }),
            1);
  Mem_desc const *held = holder(d, Tree_at, Tree_at + tree.size() - 1);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->type(), Mem_desc::Bootloader);
  EXPECT_EQ(held->sub_type(), 7u);
}

TEST_F(Boot, TreesReservedRangesAreNotFreeForTheKernel)
{
  place(demo_image());
  hand_over(read_bytes(Trees + "/handoff.dtb"), Tree_at);
  Boot_run r = boot(image_cmdline());
  ASSERT_TRUE(r.halted);
  std::vector<Mem_desc> const d = descriptors(kip_at(program("demo_kernel.elf").kip));
  std::vector<std::pair<uint32_t, uint32_t>> conventional;
  for (Mem_desc const &m : d)
    if (m.type() == Mem_desc::Conventional)
      conventional.push_back({ m.start(), m.end() });
  EXPECT_EQ(conventional, (std::vector<std::pair<uint32_t, uint32_t>>{
                              { 0x80000000, 0x8fffffff }, { 0x90000000, 0x9fffffff } }));
  for (auto const &reserved :
       { std::make_pair(0x9e000000u, 0x9e1fffffu), std::make_pair(0x9ff00000u, 0x9fffffffu) })
    {
      Mem_desc const *m = holder(d, reserved.first, reserved.second);
      ASSERT_NE(m, nullptr) << hex(reserved.first);
      EXPECT_EQ(m->type(), Mem_desc::Arch);
      EXPECT_EQ(m->start(), reserved.first);
      EXPECT_EQ(m->end(), reserved.second);
    }
  EXPECT_TRUE(r.has(
      Host::formatted("    [%9x, %9x] {%9x} Arch   reserved", 0x9e000000u, 0x9e1fffffu, 0x200000u)))
      << r.log;
}

TEST_F(Boot, RamOptionsStillWinOverTheTreesRam)
{
  Ram_case const cases[] = {
    { "bootstrap -mem=256M@0x80000000", { { 0x80000000, 0x8fffffff } }, false, true },
    { "bootstrap -maxmem=64", { { 0x80000000, 0x83ffffff } }, false, true },
  };
  Bytes const tree = read_bytes(Board_tree);
  for (Ram_case const &c : cases)
    {
      SCOPED_TRACE(c.cmdline);
      place(demo_image());
      hand_over(tree, Tree_at);
      Boot_run r = boot_guarded(c.cmdline);
      ASSERT_TRUE(r.halted);
      std::vector<std::string> ram_lines, want;
      for (std::string const &l : r.lines)
        if (l.rfind("  RAM: ", 0) == 0)
          ram_lines.push_back(l);
      for (auto const &e : c.ram)
        want.push_back(Host::formatted("  RAM: %016llx - %016llx: %llukB", e.first, e.second,
                                       (e.second - e.first + 1) >> 10));
      EXPECT_EQ(ram_lines, want) << r.log;
      // The tree is kept and handed on all the same.
      nqutil_nqmod_mod const *t
          = entry_named(mbi_of(kip_at(program("demo_kernel.elf").kip)), "fdt");
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(memcmp(at(t->mod_start), tree.data(), tree.size()), 0);
    }
}

TEST_F(Boot, TreeWhereTheLoaderWritesSurvivesOrMovesWithALine)
{
  Bytes const board = read_bytes(Board_tree);
  Bytes const no_memory = read_bytes(Trees + "/no_memory.dtb");
  Program const &kernel = program("demo_kernel.elf");
  struct
  {
    char const *what;
    Bytes const *tree;
    unsigned long at;
    std::string cmdline;
    bool moves;
  } const cases[] = {
    // A tree without memory nodes: the probe runs and writes 0 at 128 MiB above the base.
    { "on a probe word", &no_memory, 0x88000000, "", false },
    { "in the module area", &board, 0x81100000, "", false },
    { "over the kernel's segment", &board, kernel.loads[0].p_paddr + 0x800, "", true },
    { "in the RAM the preset fill fills", &board, 0x81f00000, " -presetmem=0xAB", false },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      place(demo_image());
      hand_over(*c.tree, c.at);
      Boot_run r = boot_guarded(image_cmdline() + c.cmdline);
      ASSERT_TRUE(r.halted);
      ASSERT_EQ(entry_called(), kernel.entry) << r.log;
      nqutil_nqmod_mod const *t = entry_named(mbi_of(kip_at(kernel.kip)), "fdt");
      ASSERT_NE(t, nullptr) << r.log;
      ASSERT_EQ(t->mod_end - t->mod_start, c.tree->size());
      EXPECT_EQ(memcmp(at(t->mod_start), c.tree->data(), c.tree->size()), 0) << r.log;
      std::string const moved = Host::formatted(
          "  moving device tree { %lx-%lx } -> { %llx-%llx } [%zu]", c.at,
          c.at + c.tree->size() - 1, t->mod_start, t->mod_end - 1, c.tree->size());
      EXPECT_EQ(r.has(moved), c.moves) << r.log;
      EXPECT_EQ(t->mod_start == c.at, !c.moves);
      if (c.moves)
        {
          expect_in_order(r, { "  Scanning demo_kernel.elf", moved, "  Scanning demo_sigma0.elf" });
          expect_loaded(kernel, 0, true);
        }
    }
}

TEST_F(Boot, WhatIsNoTreeIsOneLineAndTheBootGoesOnAsWithout)
{
  place(demo_image());
  Boot_run const without = boot(image_cmdline());
  ASSERT_TRUE(without.halted);
  ASSERT_EQ(without.lines.at(3), "  No device tree at r2 00000000: null");

  Bytes const good = read_bytes(Trees + "/handoff.dtb");
  uint32_t const st = get_be32(good, 8), str_size = get_be32(good, 32);
  struct
  {
    char const *what;
    std::function<void(Bytes &)> patch;
    unsigned long r2;
    std::string line; // "re:" a pattern
  } const cases[] = {
    { "bad magic", [](Bytes &b) { put_be32(b, 0, 0x12345678); }, Tree_at,
      "  No device tree at r2 88000000: bad magic 0x12345678" },
    { "a version too new", [](Bytes &b) { put_be32(b, 20, 18); }, Tree_at,
      "  No device tree at r2 88000000: version 18 too new" },
    { "a total size beyond RAM", [](Bytes &b) { put_be32(b, 4, 0x35000001); }, Tree_at,
      "  No device tree at r2 88000000: total size 0x35000001 runs past RAM" },
    { "the structure block outside the tree",
      [&](Bytes &b) { put_be32(b, 8, static_cast<uint32_t>(b.size() & ~3u)); }, Tree_at,
      Host::formatted(
          "  No device tree at r2 88000000: structure block at %#zx+%#x outside the tree",
          good.size() & ~3u, get_be32(good, 36)) },
    { "the strings unterminated", [&](Bytes &b) { put_be32(b, 32, str_size - 1); }, Tree_at,
      "re:  No device tree at r2 88000000: property name at 0x[0-9a-f]+ unterminated" },
    { "a property running past the structure block",
      // The first property, behind the root's token and its empty name.
      [&](Bytes &b) { put_be32(b, st + 12, 0x10000); }, Tree_at,
      Host::formatted("  No device tree at r2 88000000: property at %#x runs past the structure "
                      "block",
                      st + 8) },
    { "ATAGs",
      [](Bytes &b) {
        b.assign(8, 0);
        b[0] = 5;
        b[4] = 0x01, b[6] = 0x41, b[7] = 0x54;
      },
      0x80000100, "  No device tree at r2 80000100: ATAGs" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      place(demo_image());
      Bytes b = good;
      c.patch(b);
      hand_over(b, c.r2);
      Boot_run r = boot(image_cmdline());
      ASSERT_TRUE(r.halted);
      ASSERT_GE(r.lines.size(), 4u);
      EXPECT_EQ(r.find(c.line), 3u) << r.log;
      std::vector<std::string> rest = r.lines, want = without.lines;
      rest.erase(rest.begin() + 3);
      want.erase(want.begin() + 3);
      EXPECT_EQ(rest, want);
      EXPECT_EQ(entry_named(mbi_of(kip_at(program("demo_kernel.elf").kip)), "fdt"), nullptr);
    }
}
