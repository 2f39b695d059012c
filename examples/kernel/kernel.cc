// The demo kernel: reports what the loader handed it (CPU mode, the floating-point unit's
// access and state, kernel info page, kernel options record), calls sigma0 and the root task,
// and powers the board off. Every line is one fact in the format of examples/README.md;
// nothing it prints varies between runs.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "cpu.h"
#include "demo_console.h"
#include "demo_kip.h"

#ifdef DEMO_PROBES
#include <stdlib.h>

#include "mbi.h"
#endif

#ifndef DEMO_VARIANT
#error "DEMO_VARIANT names the kernel variant"
#endif

namespace {

// The records were filled by the loader after the compiler saw their initialisers: read them
// through a pointer the compiler knows nothing about.
template <typename T> T *filled(T *p)
{
  asm("" : "+r"(p));
  return p;
}

// The records are reported by their physical addresses, where the loader found them. Only a
// kernel linked at virtual addresses has a distance to take off; the others' code stays as
// it was without it.
#ifdef DEMO_VIRTUAL
// Linked at virtual addresses this far above the physical ones it runs at; set at entry.
unsigned long virtual_offset;

unsigned long physical(void const *p)
{
  return reinterpret_cast<unsigned long>(p) - virtual_offset;
}
#define PHYSICAL(p) physical(p)
#else
#define PHYSICAL(p) reinterpret_cast<unsigned long>(p)
#endif

enum Psr_mode : unsigned long
{
  Mode_usr = 0x10,
  Mode_fiq = 0x11,
  Mode_irq = 0x12,
  Mode_svc = 0x13,
  Mode_mon = 0x16,
  Mode_abt = 0x17,
  Mode_hyp = 0x1a,
  Mode_und = 0x1b,
  Mode_sys = 0x1f,
};

unsigned long cpu_mode()
{
  unsigned long psr;
  asm volatile("mrs %0, cpsr" : "=r"(psr));
  return psr & 0x1f;
}

const char *mode_name(unsigned long mode)
{
  switch (mode)
    {
    case Mode_usr:
      return "usr";
    case Mode_fiq:
      return "fiq";
    case Mode_irq:
      return "irq";
    case Mode_svc:
      return "svc";
    case Mode_mon:
      return "mon";
    case Mode_abt:
      return "abt";
    case Mode_hyp:
      return "hyp";
    case Mode_und:
      return "und";
    case Mode_sys:
      return "sys";
    default:
      return nullptr;
    }
}

const char *mem_type_name(unsigned type)
{
  using Nq::Kip::Mem_desc;
  switch (type)
    {
    case Mem_desc::Undefined:
      return "undefined";
    case Mem_desc::Conventional:
      return "conventional";
    case Mem_desc::Reserved:
      return "reserved";
    case Mem_desc::Dedicated:
      return "dedicated";
    case Mem_desc::Shared:
      return "shared";
    case Mem_desc::Info:
      return "info";
    case Mem_desc::Bootloader:
      return "bootloader";
    case Mem_desc::Arch:
      return "arch";
    default:
      return nullptr;
    }
}

// The floating-point unit as the kernel found it: the coprocessor access control register
// CPACR and, where it lets privileged code reach coprocessors 10 and 11 (each field 0b01 or
// 0b11), the floating-point exception register FPEXC, whose read is an undefined instruction
// without that access.
enum : unsigned long
{
  Cpacr_cp10_cp11_privileged = 0x500000,
};

struct Fpu_state
{
  unsigned long cpacr, fpexc;
  bool fpexc_read;
};

Fpu_state fpu_state()
{
  Fpu_state f{};
  asm volatile("mrc p15, 0, %0, c1, c0, 2" : "=r"(f.cpacr));
  f.fpexc_read = (f.cpacr & Cpacr_cp10_cp11_privileged) == Cpacr_cp10_cp11_privileged;
  if (f.fpexc_read)
    asm volatile(".fpu vfpv3-d16\n\tvmrs %0, fpexc" : "=r"(f.fpexc));
  return f;
}

void report_fpu(Fpu_state const &f)
{
  printf("cpu.cpacr: 0x%08lx\n", f.cpacr);
  if (f.fpexc_read)
    printf("cpu.fpexc: 0x%08lx\n", f.fpexc);
  else
    puts("cpu.fpexc: not accessible (CPACR grants no access to CP10 and CP11)");
}

void report_header(const nq_kernel_info_t *kip)
{
  printf("kip: 0x%08lx\n", PHYSICAL(kip));
  printf("kip.magic: 0x%08lx\n", static_cast<unsigned long>(kip->magic));
  if (kip->magic != NQ_KERNEL_INFO_MAGIC)
    report_error("kip.magic is not 0x%08lx", static_cast<unsigned long>(NQ_KERNEL_INFO_MAGIC));
  printf("kip.version: 0x%08lx\n", static_cast<unsigned long>(kip->version));
  if ((kip->version & NQ_KIP_VERSION_TARNIK_MASK) != NQ_KIP_VERSION_TARNIK)
    report_error("kip.version does not match 0x%08lx under the mask 0x%08lx",
                 static_cast<unsigned long>(NQ_KIP_VERSION_TARNIK),
                 static_cast<unsigned long>(NQ_KIP_VERSION_TARNIK_MASK));
  printf("kip.mem_info: 0x%08lx\n", static_cast<unsigned long>(kip->mem_info));
}

// The descriptors up to the first empty slot; the guard behind the last slot shows whether
// more were written than the area holds.
void report_memory(nq_kernel_info_t *kip)
{
  if ((kip->mem_info >> 16) != Demo_kip::Mem_offset
      || (kip->mem_info & 0xffff) != Demo_kip::Mem_slots)
    {
      report_error("kip.mem_info is not the kernel's 0x%08lx; descriptors not read",
                   static_cast<unsigned long>(Demo_kip::Mem_offset << 16 | Demo_kip::Mem_slots));
      return;
    }

  Nq::Kip::Mem_desc const *md = Nq::Kip::Mem_desc::first(kip);
  unsigned count = 0;
  for (; count < Demo_kip::Mem_slots; ++count)
    {
      Nq::Kip::Mem_desc const &d = md[count];
      if (d._l == 0 && d._h == 0)
        break;
      printf("kip.mem[%u]: type=", count);
      if (const char *name = mem_type_name(d.type()))
        fputs(name, stdout);
      else
        printf("%u", static_cast<unsigned>(d.type()));
      printf(" sub=%u first=0x%08lx last=0x%08lx\n", d.sub_type(),
             static_cast<unsigned long>(d.start()), static_cast<unsigned long>(d.end()));
    }
  printf("kip.mem.count: %u\n", count);

  uint32_t const *guard = reinterpret_cast<uint32_t const *>(md + Demo_kip::Mem_slots);
  if (guard[0] != Demo_kip::Guard_l || guard[1] != Demo_kip::Guard_h)
    report_error("kip.mem overflowed: a descriptor was written past the %u slots",
                 unsigned(Demo_kip::Mem_slots));
}

void report_entries(const nq_kernel_info_t *kip)
{
  printf("kip.sigma0: ip=0x%08lx sp=0x%08lx\n", static_cast<unsigned long>(kip->sigma0_eip),
         static_cast<unsigned long>(kip->sigma0_esp));
  printf("kip.root: ip=0x%08lx sp=0x%08lx\n", static_cast<unsigned long>(kip->root_eip),
         static_cast<unsigned long>(kip->root_esp));
  printf("kip.user_ptr: 0x%08lx\n", static_cast<unsigned long>(kip->user_ptr));
}

void report_platform(const nq_kernel_info_t *kip)
{
  nq_kip_platform_info const &pi = kip->platform_info;
  fputs("kip.platform: ", stdout);
  print_quoted(pi.name, sizeof(pi.name));
  putchar('\n');
  if (!memchr(pi.name, 0, sizeof(pi.name)))
    report_error("kip.platform is not terminated within %u bytes", unsigned(sizeof(pi.name)));
  printf("kip.midr: 0x%08lx\n", static_cast<unsigned long>(pi.arch.cpuinfo.MIDR));
  printf("kip.mpidr: 0x%08lx\n", static_cast<unsigned long>(pi.arch.cpuinfo.MPIDR));
}

// The version strings, or null when the page's offset to them is not the kernel's own.
const char *version_strings(const nq_kernel_info_t *kip)
{
  if (kip->offset_version_strings * 16u != Demo_kip::Strings_offset)
    return nullptr;
  return reinterpret_cast<const char *>(kip) + Demo_kip::Strings_offset;
}

// Calls f(index, string, length) for each version string up to the empty one; returns false
// when a string runs past the end of the string area.
template <typename F> bool for_each_string(const char *s, F f)
{
  const char *end = s + Demo_kip::Strings_size;
  for (unsigned i = 0;; ++i)
    {
      const char *nul = static_cast<const char *>(memchr(s, 0, end - s));
      if (!nul)
        return false;
      if (nul == s)
        return true;
      f(i, s, size_t(nul - s));
      s = nul + 1;
    }
}

// Whether a feature (a version string behind the first) reads "arm:hyp", as the loader decides
// the mode it enters the kernel in.
bool names_hyp(const nq_kernel_info_t *kip)
{
  bool hyp = false;
  if (const char *s = version_strings(kip))
    for_each_string(s, [&](unsigned i, const char *str, size_t) {
      if (i > 0 && strcmp(str, "arm:hyp") == 0)
        hyp = true;
    });
  return hyp;
}

void report_mode(const nq_kernel_info_t *kip)
{
  unsigned long mode = cpu_mode();
  if (const char *name = mode_name(mode))
    printf("cpu.mode: %s\n", name);
  else
    printf("cpu.mode: 0x%02lx\n", mode);
  unsigned long wanted = names_hyp(kip) ? Mode_hyp : Mode_svc;
  if (mode != wanted)
    report_error("cpu.mode is not %s, the mode this kernel asks for", mode_name(wanted));
}

// The version strings as the loader left them, the test value patched in.
void report_strings(const nq_kernel_info_t *kip)
{
  const char *s = version_strings(kip);
  if (!s)
    {
      report_error("kip.offset_version_strings is not the kernel's %u; strings not read",
                   unsigned(Demo_kip::Strings_offset / 16));
      return;
    }
  unsigned count = 0;
  bool terminated = for_each_string(s, [&](unsigned i, const char *str, size_t len) {
    printf("kip.string[%u]: ", i);
    print_quoted(str, len);
    putchar('\n');
    count = i + 1;
  });
  if (!terminated)
    report_error("kip.string[%u] runs past the end of the string area", count);
}

void report_options()
{
  // The record is packed and may lie at any address: copy it out.
  Nq_kernel_options::Options o;
  memcpy(&o, filled(&demo_kopts), sizeof(o));
  printf("kopts: 0x%08lx\n", PHYSICAL(&demo_kopts));
  printf("kopts.magic: 0x%08lx\n", static_cast<unsigned long>(o.magic));
  if (o.magic != Nq_kernel_options::Magic)
    report_error("kopts.magic is not 0x%08lx",
                 static_cast<unsigned long>(Nq_kernel_options::Magic));
  printf("kopts.version: %lu\n", static_cast<unsigned long>(o.version));
  if (o.version != Nq_kernel_options::Version_current)
    report_error("kopts.version is not %u", unsigned(Nq_kernel_options::Version_current));
  printf("kopts.flags: 0x%08lx\n", static_cast<unsigned long>(o.flags));
  printf("kopts.kmemsize: %lu\n", static_cast<unsigned long>(o.kmemsize));
  printf("kopts.uart.variant: %u\n", unsigned(o.uart.variant));
  printf("kopts.uart.base_baud: %lu\n", static_cast<unsigned long>(o.uart.base_baud));
  printf("kopts.uart.baud: %lu\n", static_cast<unsigned long>(o.uart.baud));
  printf("kopts.uart.irqno: %u\n", unsigned(o.uart.irqno));
  printf("kopts.uart.reg_shift: %u\n", unsigned(o.uart.reg_shift));
  printf("kopts.uart.access_type: %u\n", unsigned(o.uart.access_type));
  printf("kopts.uart.base_address: 0x%016llx\n",
         static_cast<unsigned long long>(o.uart.base_address));
  printf("kopts.core_spin_addr: 0x%016llx\n", static_cast<unsigned long long>(o.core_spin_addr));
  fputs("kopts.kmon_cmd: ", stdout);
  print_quoted(o.kmon_cmd, sizeof(o.kmon_cmd));
  putchar('\n');
  if (!memchr(o.kmon_cmd, 0, sizeof(o.kmon_cmd)))
    report_error("kopts.kmon_cmd is not terminated within %u bytes", unsigned(sizeof(o.kmon_cmd)));
  printf("kopts.tbuf_entries: %lu\n", static_cast<unsigned long>(o.tbuf_entries));
  printf("kopts.out_buf: %lu\n", static_cast<unsigned long>(o.out_buf));
}

#ifdef DEMO_PROBES
// The kernel's own command line, the first entry of the module information record, or null.
const char *kernel_cmdline(const nq_kernel_info_t *kip)
{
  auto const *mbi = reinterpret_cast<const nqutil_nqmod_info *>(kip->user_ptr);
  if (!mbi || !mbi->mods_count || mbi->mods_addr > UINT32_MAX)
    return nullptr;
  auto const *mod
      = reinterpret_cast<const nqutil_nqmod_mod *>(static_cast<unsigned long>(mbi->mods_addr));
  if (mod->cmdline > UINT32_MAX)
    return nullptr;
  return reinterpret_cast<const char *>(static_cast<unsigned long>(mod->cmdline));
}

// " -demo_probe=A,B,..." on the kernel's command line: the byte at each address, so a test
// can see what the loader left in memory nobody uses (its preset fill, say). Without the
// option nothing is printed.
void report_probes(const nq_kernel_info_t *kip)
{
  static char const Option[] = " -demo_probe=";
  const char *cmdline = kernel_cmdline(kip);
  const char *s = cmdline ? strstr(cmdline, Option) : nullptr;
  if (!s)
    return;
  s += sizeof(Option) - 1;
  for (;;)
    {
      char *end;
      unsigned long addr = strtoul(s, &end, 0);
      if (end == s)
        {
          report_error("probe: no address at \"%.16s\"", s);
          return;
        }
      printf("probe[0x%08lx]: 0x%02x\n", addr,
             unsigned(*reinterpret_cast<const volatile unsigned char *>(addr)));
      if (*end != ',')
        return;
      s = end + 1;
    }
}
#endif

// The console: the UART the loader described in the options record, the board's own where
// nobody filled the record in (the kernel booted without the loader).
Nq_kernel_options::Uart console;

Nq_kernel_options::Uart console_of_options()
{
  Nq_kernel_options::Options o;
  memcpy(&o, filled(&demo_kopts), sizeof(o));
  return (o.flags & Nq_kernel_options::F_uart_base) ? o.uart : board_console();
}

// sigma0 and the root task are called as
//     void entry(nq_kernel_info_t *kip, Nq_kernel_options::Uart const *console)
// and return. They get the physical addresses of the page and of the kernel's console, which
// every mapping of this kernel holds.
void call(const char *name, uint32_t entry, nq_kernel_info_t *kip)
{
  Nq_kernel_options::Uart const *c = &console;
#ifdef DEMO_VIRTUAL
  kip = reinterpret_cast<nq_kernel_info_t *>(physical(kip));
  c = reinterpret_cast<Nq_kernel_options::Uart const *>(physical(c));
#endif
  if (!entry)
    {
      printf("call.%s: none\n", name);
      return;
    }
  printf("call.%s: 0x%08lx\n", name, static_cast<unsigned long>(entry));
  fflush(stdout);
  reinterpret_cast<void (*)(nq_kernel_info_t *, Nq_kernel_options::Uart const *)>(entry)(kip, c);
  printf("call.%s: returned\n", name);
}

} // namespace

#ifdef DEMO_VIRTUAL
extern "C" [[noreturn]] void kernel_main(unsigned long load_offset,
                                         unsigned long relocations_not_applied,
                                         unsigned long virt_offset)
#else
extern "C" [[noreturn]] void kernel_main(unsigned long load_offset,
                                         unsigned long relocations_not_applied)
#endif
{
  Fpu_state const fpu = fpu_state(); // before anything could change it
  console = console_of_options();
  demo_console_start(console);
  printf("kernel: %s\n", Demo_kip::Version_text);
  printf("kernel.variant: %s\n", DEMO_VARIANT);
  printf("kernel.load_offset: 0x%08lx\n", load_offset);
#ifdef DEMO_VIRTUAL
  virtual_offset = virt_offset;
  printf("kernel.virtual_offset: 0x%08lx\n", virtual_offset);
#endif
  if (relocations_not_applied)
    report_error("kernel: %lu relocations of a type other than R_ARM_RELATIVE not applied",
                 relocations_not_applied);

  nq_kernel_info_t *kip = &filled(&demo_kip)->kip;
  report_mode(kip);
  report_fpu(fpu);
  report_header(kip);
  report_memory(kip);
  report_entries(kip);
  report_platform(kip);
  report_strings(kip);
  report_options();
#ifdef DEMO_PROBES
  report_probes(kip);
#endif

  call("sigma0", kip->sigma0_eip, kip);
  call("root", kip->root_eip, kip);

  puts("kernel: power off");
  Cpu::smc(Psci_system_off);
  report_error("kernel: the firmware did not power the board off");
  fflush(stdout);
  Cpu::spin_forever();
}
