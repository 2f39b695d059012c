#include "run.h"

#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <exception>

#include "boot_modules.h"
#include "fdt.h"
#include "head.h"
#include "host_console.h"
#include "host_cpu.h"
#include "host_link.h"
#include "host_ram.h"
#include "kip.h"
#include "mbi.h"
#include "memory_map.h"
#include "platform.h"
#include "sim_board.h"
#include "startup.h"
#include "text.h"

namespace Bootsim {

namespace {

struct Kernel_entered
{
  unsigned long entry, mode;
};

// ---- memory faults ------------------------------------------------------------------------

// The RAM window and the register blocks are all of the board the loader may touch. An access
// to memory the process has not mapped returns to guarded() instead of ending the process; the
// loader's frames are abandoned, nothing of it runs again.
sigjmp_buf fault_jump;
void *volatile fault_address;

void on_fault(int, siginfo_t *si, void *)
{
  fault_address = si->si_addr;
  siglongjmp(fault_jump, 1);
}

class Fault_guard
{
public:
  Fault_guard()
  {
    stack_t st{};
    st.ss_sp = _stack;
    st.ss_size = sizeof(_stack);
    sigaltstack(&st, &_old_stack);
    struct sigaction sa
    {
    };
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &_old_segv);
    sigaction(SIGBUS, &sa, &_old_bus);
  }
  ~Fault_guard()
  {
    sigaction(SIGSEGV, &_old_segv, nullptr);
    sigaction(SIGBUS, &_old_bus, nullptr);
    sigaltstack(&_old_stack, nullptr);
  }
  Fault_guard(Fault_guard const &) = delete;
  Fault_guard &operator=(Fault_guard const &) = delete;

private:
  alignas(16) char _stack[64 * 1024];
  stack_t _old_stack;
  struct sigaction _old_segv, _old_bus;
};

// Runs `f`; false with the address the loader faulted on when it touched unmapped memory.
template <typename F> bool guarded(F &&f, unsigned long *address)
{
  Fault_guard guard;
  if (sigsetjmp(fault_jump, 1))
    {
      *address = reinterpret_cast<unsigned long>(fault_address);
      return false;
    }
  f();
  return true;
}

// ---- reading what the loader left in RAM ---------------------------------------------------

bool in_window(uint64_t addr, uint64_t size)
{
  uint64_t const end = Host::ram_base() + uint64_t(Host::Ram_size);
  return addr >= Host::ram_base() && addr <= end && size <= end - addr;
}

template <typename T = char> T const *at(uint64_t addr)
{
  return reinterpret_cast<T const *>(static_cast<unsigned long>(addr));
}

// The string at `addr` inside the RAM window, at most `max` bytes.
std::string ram_string(uint64_t addr, size_t max = 1024)
{
  if (!in_window(addr, 1))
    return "";
  uint64_t room = Host::ram_base() + uint64_t(Host::Ram_size) - addr;
  return std::string(at(addr), strnlen(at(addr), std::min<uint64_t>(max, room)));
}

// A name the loader keeps: one of its own texts or a string of the module table.
std::string loader_string(char const *s)
{
  return s ? std::string(s, strnlen(s, 1024)) : std::string();
}

// In address order, as the loader's own dump shows them: entries admitted as overlaps may
// stand out of order in the list.
std::vector<Region_entry> entries_of(Region_list const &l)
{
  std::vector<Region_entry> v;
  for (Region const *r = l.begin(); r != l.end(); ++r)
    v.push_back(
        { r->begin(), r->end(), unsigned(r->type()), r->sub_type(), loader_string(r->name()) });
  std::stable_sort(v.begin(), v.end(),
                   [](Region_entry const &a, Region_entry const &b) { return a.begin < b.begin; });
  return v;
}

// The build number of a build line ("  Build: #52 ..."); empty without one.
std::string build_number(std::string const &text)
{
  size_t b = text.find("  Build: #");
  if (b == std::string::npos)
    return "";
  b += 10;
  size_t e = text.find_first_not_of("0123456789", b);
  return text.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// The banner's build line names the build and the compiler of the loader that prints it. On the
// board that is the image's own loader, so the log shows the image's line in place of the
// simulated loader's.
void show_image_build_line(Boot_image const &img, std::string *console)
{
  size_t b = console->find("\n  Build: #");
  if (b == std::string::npos || img.build_line.empty())
    return;
  ++b;
  size_t e = console->find_first_of("\r\n", b);
  console->replace(b, e == std::string::npos ? std::string::npos : e - b, img.build_line);
}

std::vector<Module_place> module_table()
{
  std::vector<Module_place> v;
  for (Mod_info const *mi = module_infos; mi != mod_end_iter(); ++mi)
    v.push_back({ unsigned(mi - module_infos), unsigned(mi->flags & Mod_info_flag_mod_mask),
                  loader_string(at(mi->name)), loader_string(at(mi->cmdline)), mi->size, mi->start,
                  mi->start });
  return v;
}

// How many of the `size` bytes from `addr` on lie inside the RAM window, 0 when `addr` lies
// outside it. A record the window does not hold whole is noted in the report.
uint64_t readable(char const *record, uint64_t addr, uint64_t size, Report *r)
{
  uint64_t const end = Host::ram_base() + uint64_t(Host::Ram_size);
  uint64_t const n = addr >= Host::ram_base() && addr < end ? std::min(size, end - addr) : 0;
  if (n < size)
    r->cut.push_back({ record, addr, size, n });
  return n;
}

// The record of `size` bytes at `addr` into `dest`: what the window holds of it, zeros for the
// rest.
void read_record(char const *record, uint64_t addr, void *dest, size_t size, Report *r)
{
  uint64_t const n = readable(record, addr, size, r);
  memset(dest, 0, size);
  if (n)
    memcpy(dest, at(addr), n);
}

// The page is 4 KiB, but the loader writes only its fixed part and the descriptors, inside the
// kernel's segments: a kernel that ends at the window's end may leave the rest of its page
// outside.
void read_kip(uint64_t page, Report *rep)
{
  Kip_record *r = &rep->kip;
  uint64_t const end = page + readable("kernel info page", page, 4096, rep);
  nq_kernel_info_t k;
  memset(&k, 0, sizeof(k));
  if (end > page)
    memcpy(&k, at(page), std::min<uint64_t>(end - page, sizeof(k)));
  r->address = page;
  r->magic = k.magic;
  r->version = k.version;
  r->mem_info = k.mem_info;
  r->sigma0_ip = k.sigma0_eip;
  r->sigma0_sp = k.sigma0_esp;
  r->root_ip = k.root_eip;
  r->root_sp = k.root_esp;
  r->user_ptr = k.user_ptr;
  r->midr = k.platform_info.arch.cpuinfo.MIDR;
  r->mpidr = k.platform_info.arch.cpuinfo.MPIDR;
  r->platform.assign(k.platform_info.name,
                     strnlen(k.platform_info.name, sizeof(k.platform_info.name)));

  // Strings up to the empty one, and descriptors up to the first empty slot, in the page as
  // far as the window holds it.
  for (uint64_t s = page + k.offset_version_strings * 16u; s < end;)
    {
      size_t n = strnlen(at(s), end - s);
      if (!n || s + n == end)
        break;
      r->strings.emplace_back(at(s), n);
      s += n + 1;
    }
  using Nq::Kip::Mem_desc;
  for (uint64_t d = page + (k.mem_info >> 16); d + sizeof(Mem_desc) <= end; d += sizeof(Mem_desc))
    {
      Mem_desc m;
      memcpy(&m, at(d), sizeof(m));
      if (!m._l && !m._h)
        break;
      r->memory.push_back({ unsigned(m.type()), m.sub_type(), m.start(), m.end() });
    }
}

void read_mbi(uint32_t addr, Report *rep)
{
  Mbi_record *r = &rep->mbi;
  nqutil_nqmod_info i;
  read_record("module information record", addr, &i, sizeof(i), rep);
  r->address = addr;
  r->flags = i.flags;
  r->cmdline_address = i.cmdline;
  r->mods_address = i.mods_addr;
  r->count = i.mods_count;
  unsigned const shown = std::min(i.mods_count, 256u);
  uint64_t const whole = readable("module information record's entries", i.mods_addr,
                                  uint64_t(shown) * sizeof(nqutil_nqmod_mod), rep)
                         / sizeof(nqutil_nqmod_mod);
  for (unsigned n = 0; n < whole; ++n)
    {
      nqutil_nqmod_mod m;
      memcpy(&m, at(i.mods_addr + n * sizeof(m)), sizeof(m));
      r->entries.push_back({ m.flags, m.mod_start, m.mod_end, m.cmdline,
                             m.cmdline ? ram_string(m.cmdline) : std::string() });
    }
}

// ---- how the run ended -----------------------------------------------------------------------

char const Reboot_notice[] = "\033[1mKey press reboots...\033[m";

// The lines of `log` without their CR LF / LF ends.
std::vector<std::string> lines_of(std::string const &log)
{
  std::vector<std::string> v;
  size_t b = 0;
  while (b < log.size())
    {
      size_t e = log.find('\n', b);
      std::string l = log.substr(b, e == std::string::npos ? std::string::npos : e - b);
      if (!l.empty() && l.back() == '\r')
        l.pop_back();
      v.push_back(l);
      if (e == std::string::npos)
        break;
      b = e + 1;
    }
  return v;
}

// The fatal path prints its message, then the reboot notice: the message is the last line
// with text before the notice; for a failed assertion, the report line before "Assertion".
void find_fatal_message(Report *r)
{
  std::vector<std::string> const lines = lines_of(r->console);
  auto notice = std::find(lines.begin(), lines.end(), Reboot_notice);
  if (notice == lines.end())
    return;
  r->fatal = true;
  std::vector<std::string> texts;
  for (auto l = lines.begin(); l != notice; ++l)
    if (!l->empty())
      texts.push_back(*l);
  if (texts.empty())
    return;
  r->fatal_message = texts.back();
  if (r->fatal_message == "Assertion" && texts.size() > 1)
    r->fatal_message = texts[texts.size() - 2];
}

// ---- the firmware's hand-over ---------------------------------------------------------------

enum : unsigned long
{
  Atag_offset = 0x100, // where QEMU's -kernel leaves its ATAG list
  Atag_core = 0x54410001,
  Atag_mem = 0x54410002,
  Tree_offset_max = 128UL << 20,
};

void put_be32(uint8_t *p, uint32_t v)
{
  p[0] = v >> 24, p[1] = v >> 16, p[2] = v >> 8, p[3] = v;
}

// The tree's memory node set to the simulated RAM, in place: its first bank becomes the RAM,
// any further banks size 0, as QEMU writes its own RAM into the tree it hands over. False
// where the tree has no memory node with whole banks to write.
bool describe_ram(unsigned long at, unsigned long long ram_base, unsigned long long ram_size)
{
  Fdt fdt;
  Fdt::Cells cells;
  Fdt::Property reg;
  unsigned long long const end = Host::ram_base() + uint64_t(Host::Ram_size);
  if (!fdt.check(at, Host::ram_base(), end).ok() || !fdt.root_cells(cells).ok()
      || !fdt.property("/memory", "reg", reg).ok())
    return false;
  unsigned const bank = (cells.address + cells.size) * 4;
  if (!bank || !reg.length || reg.length % bank)
    return false;
  uint8_t *p = reinterpret_cast<uint8_t *>(const_cast<char *>(reg.data));
  memset(p, 0, reg.length);
  put_be32(p + cells.address * 4 - 4, uint32_t(ram_base));
  if (cells.address > 1)
    put_be32(p, uint32_t(ram_base >> 32));
  put_be32(p + bank - 4, uint32_t(ram_size));
  if (cells.size > 1)
    put_be32(p + cells.address * 4, uint32_t(ram_size >> 32));
  return true;
}

// What the firmware leaves in RAM before it enters the image, and the r2 it enters it with.
unsigned long hand_over(Board_setup const &setup, Report *r)
{
  unsigned long long const base = Host::ram_base();
  Host::ram_window();
  if (setup.dtb.empty())
    {
      // A core tag without data, the RAM, the end.
      uint32_t const atags[]
          = { 2, Atag_core, 4, Atag_mem, uint32_t(setup.ram_size), uint32_t(base), 0, 0 };
      memcpy(reinterpret_cast<void *>(base + Atag_offset), atags, sizeof(atags));
      return base + Atag_offset;
    }
  unsigned long long at = setup.dtb_at;
  if (!at)
    at = base + std::min<unsigned long>(Tree_offset_max, setup.ram_size / 2);
  memcpy(reinterpret_cast<void *>(at), setup.dtb.data(), setup.dtb.size());
  r->dtb_at = at;
  r->dtb_size = setup.dtb.size();
  r->dtb_ram_written = describe_ram(at, base, setup.ram_size);
  return at;
}

} // namespace

Report simulate(Boot_image const &img, Board_setup const &setup)
{
  Report r;

  // The firmware's tree first: the image lies over it where they meet, as the entry code
  // moves the image to its link address on the board.
  unsigned long const r2 = hand_over(setup, &r);
  place(img);
  r.dtb_overwritten
      = r.dtb_size && r.dtb_at < img.payload_end && r.dtb_at + r.dtb_size > img.link_address;
  Host::Link_values &link = Host::link();
  link.image_start = img.link_address;
  link.image_end = img.image_end;
  link.module_data_end = img.payload_end;
  link.cpu_boot_start = img.cpu_boot_start;
  link.cpu_boot_end = img.cpu_boot_end;

  Sim_uart uart(img.board.uart_base, setup.keys);
  Sim_watchdog watchdog(img.board.wdog_base);
  Sim_board board(img.board, setup.ram_size);
  link.platforms = { &board };

  reset_cpu(setup.entry_mode);
  Host::cpu_log().on_call_entry = [](unsigned long entry) {
    throw Kernel_entered{ entry, Host::cpu_log().mode };
  };

  {
    Host::Console_capture console(nullptr);
    try
      {
        unsigned long fault = 0;
        bool const clean = guarded(
            [&] {
              // What __main does once the entry code has set up a stack.
              boot_args = Boot_args{ { 0, 0, r2, 0 } };
              Platform_base::iterate_platforms();
              init_modules_infos();
              r.table_read = true;
              r.loader_cmdline = loader_string(mod_info_mbi_cmdline(mod_header));
              r.modules = module_table();
              startup(mod_info_mbi_cmdline(mod_header));
            },
            &fault);
        if (clean)
          r.end = End::Halted; // the boot driver returned; __main would spin
        else
          {
            r.end = End::Stopped;
            r.stop_reason
                = "the loader touched " + hex(fault) + ", outside the simulated RAM and devices";
          }
    } catch (Kernel_entered const &k)
      {
        r.end = End::Kernel;
        r.entry = k.entry;
        r.mode = k.mode;
    } catch (Host::Cpu_halted const &)
      {
        auto const &smc = Host::cpu_log().smc_calls;
        r.psci_reset = std::find(smc.begin(), smc.end(), Psci_system_reset) != smc.end();
        r.end = r.psci_reset ? End::Reboot : End::Halted;
    } catch (Host::Waits_for_key const &)
      {
        r.end = End::Waits_for_key;
    } catch (Host::Bad_mmio const &e)
      {
        r.end = End::Stopped;
        r.stop_reason = std::string("the loader reached for a device the simulated board does "
                                    "not have (")
                        + e.what() + ")";
    } catch (Stopped const &e)
      {
        r.end = End::Stopped;
        r.stop_reason = e.what();
    } catch (std::exception const &e)
      {
        r.end = End::Stopped;
        r.stop_reason = e.what();
    }
    Host::cpu_log().on_call_entry = nullptr;
  }

  uart.finish();
  r.console = uart.sent();
  Host::Imx_uart_model const &line = uart.model();
  r.line_bytes = line.sent().size();
  r.line_lost = line.lost();
  r.line_ns = r.line_bytes ? line.emptied_ns() - line.first_write_ns() : 0;
  r.line_baud = line.line().baud;
  r.line_bits_per_byte = line.line().bits_per_byte;
  std::string const ours = build_number(r.console), theirs = build_number(img.build_line);
  show_image_build_line(img, &r.console);
  r.keys_left = uart.keys_left();
  r.watchdog_armed = watchdog.armed();
  r.watchdog_control = watchdog.control();
  r.warnings = board.warnings;
  if (!ours.empty() && !theirs.empty() && ours != theirs)
    r.warnings.push_back("the image's loader is build #" + theirs + ", the simulated loader build #"
                         + ours + ": where their sources differ, so may what they do");
  r.ram = entries_of(ram);
  r.regions = entries_of(regions);
  if (r.table_read)
    for (Module_place &m : r.modules)
      {
        m.to = module_infos[m.index].start;
        if (m.kind == Mod_info_flag_mod_kernel && r.kernel_name.empty())
          r.kernel_name = m.name;
      }
  r.window_first = Host::ram_base();
  r.window_last = Host::ram_base() + uint64_t(Host::Ram_size) - 1;
  if (r.end == End::Kernel)
    {
      r.handed_over = true;
      read_kip(reinterpret_cast<unsigned long>(board.kip), &r);
      read_mbi(r.kip.user_ptr, &r);
      r.kopts_address = reinterpret_cast<unsigned long>(board.kopts);
      read_record("kernel options", r.kopts_address, &r.kopts, sizeof(r.kopts), &r);
    }
  find_fatal_message(&r);
  return r;
}

} // namespace Bootsim
