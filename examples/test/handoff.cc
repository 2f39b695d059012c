// A stand-in for the loader's hand-off, for emulator tests of the demo chain kernel, sigma0,
// root task before the loader can boot the demo system. It places the raw images of the
// scan-variant kernel, sigma0 and the root task at their link addresses, finds the kernel's
// records as the loader's fallback does (the page with the magic, the options record on the
// page after it), fills them with fixed values, builds a module information record of
// modules with fixed contents, and enters the kernel in SVC mode.
//
// HANDOFF_BROKEN builds the opposite: records with every fault the demo programs check for,
// one each, and the kernel entered in the mode it was started in (HYP on the boards whose
// emulator enters in HYP mode).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "board.h"
#include "cpu.h"
#include "demo_console.h"
#include "demo_kip.h"
#include "mbi.h"

extern "C" const uint8_t kernel_image[], kernel_image_end[], sigma0_image[], sigma0_image_end[],
    roottask_image[], roottask_image_end[], config_file[], config_file_end[];

#ifndef HANDOFF_BROKEN
#define HANDOFF_BROKEN 0
#endif

namespace {

constexpr bool Broken = HANDOFF_BROKEN;

// Where the demo's programs are linked, above the board's RAM base, as examples/CMakeLists.txt
// links them.
enum : uint32_t
{
  Kernel_base = DEMO_RAM_BASE + 0x100000,
  Sigma0_base = DEMO_RAM_BASE + 0x400000,
  Root_base = DEMO_RAM_BASE + 0x500000,
  Mbi_base = DEMO_RAM_BASE,
  Module_area = DEMO_RAM_BASE + 0x1100000, // where the modules lie, one page each
  Ram_last = DEMO_RAM_BASE + 0x1fffffff,   // 512 MiB
};

using Nq::Kip::Mem_desc;

void place(uint32_t at, const uint8_t *begin, const uint8_t *end)
{
  memcpy(reinterpret_cast<void *>(at), begin, end - begin);
}

nq_kernel_info_t *find_kip()
{
  for (uint32_t p = Kernel_base; p < Kernel_base + 0x10000; p += 0x1000)
    if (*reinterpret_cast<const uint32_t *>(p) == NQ_KERNEL_INFO_MAGIC)
      return reinterpret_cast<nq_kernel_info_t *>(p);
  return nullptr;
}

// A check string with the well-known CRC-32 0xcbf43926, the configuration file, and an empty
// module without a command line.
const char Check_string[] = "123456789";

uint32_t build_mbi(unsigned count)
{
  auto *mbi = reinterpret_cast<nqutil_nqmod_info *>(Mbi_base);
  auto *mods = reinterpret_cast<nqutil_nqmod_mod *>(mbi + 1);
  char *strings = reinterpret_cast<char *>(mods + 3);
  memset(mbi, 0, 0x1000);
  mbi->mods_addr = reinterpret_cast<uintptr_t>(mods);
  mbi->mods_count = count;

  // At fixed addresses, so that the report does not change with this program's layout.
  uint32_t const check = Module_area, config = Module_area + 0x1000, empty = Module_area + 0x2000;
  place(check, reinterpret_cast<const uint8_t *>(Check_string),
        reinterpret_cast<const uint8_t *>(Check_string) + 9);
  place(config, config_file, config_file_end);

  strcpy(strings, "check");
  mods[0] = { 0, check, check + 9, reinterpret_cast<uintptr_t>(strings) };
  strcpy(strings + 8, "demo.cfg");
  mods[1] = { 0, config, config + uint32_t(config_file_end - config_file),
              reinterpret_cast<uintptr_t>(strings + 8) };
  mods[2] = { 0, empty, empty, 0 };
  return Mbi_base;
}

void fill_sound(nq_kernel_info_t *kip, char *kopts)
{
  Mem_desc *md = Mem_desc::first(kip);
  md[0] = Mem_desc(Mbi_base, Ram_last, Mem_desc::Conventional);
  md[1] = Mem_desc(Mbi_base, Mbi_base + 0xfff, Mem_desc::Bootloader, 7);
  md[2] = Mem_desc(Kernel_base, Kernel_base + 0x8fff, Mem_desc::Reserved);
  md[3] = Mem_desc(Sigma0_base, Sigma0_base + 0x2fff, Mem_desc::Dedicated);
  md[4] = Mem_desc(Root_base, Root_base + 0x2fff, Mem_desc::Bootloader, 7);

  kip->sigma0_eip = Sigma0_base;
  kip->root_eip = Root_base;
  kip->user_ptr = build_mbi(3);
  strcpy(kip->platform_info.name, Nq_board.name);
  kip->platform_info.arch.cpuinfo.MIDR = 0x410fc075;
  kip->platform_info.arch.cpuinfo.MPIDR = 0x80000000;
  char *s = reinterpret_cast<char *>(kip) + kip->offset_version_strings * 16;
  s += strlen(s) + 1;
  s += strlen(s) + 1;
  memcpy(s + 11, "demo", 4); // the test value, into the placeholder's room

  // The fields the loader fills, written byte-wise as into any packed record.
  using Nq_kernel_options::Options;
  uint32_t flags = Nq_kernel_options::F_kmemsize | Nq_kernel_options::F_uart_baud
                   | Nq_kernel_options::F_uart_base | Nq_kernel_options::F_uart_irq
                   | Nq_kernel_options::F_kmon_cmd;
  uint32_t kmemsize = 0x2000000;
  memcpy(kopts + offsetof(Options, flags), &flags, 4);
  memcpy(kopts + offsetof(Options, kmemsize), &kmemsize, 4);
  Nq_kernel_options::Uart const uart = board_console();
  memcpy(kopts + offsetof(Options, uart), &uart, sizeof(uart));
  strcpy(kopts + offsetof(Options, kmon_cmd), "help");
}

void fill_broken(nq_kernel_info_t *kip, char *kopts)
{
  // A descriptor in the guard slot behind the last one.
  Mem_desc::first(kip)[Demo_kip::Mem_slots] = Mem_desc(Mbi_base, Ram_last, Mem_desc::Conventional);
  kip->sigma0_eip = Sigma0_base;
  kip->root_eip = Root_base;
  kip->user_ptr = build_mbi(200);
  memset(kip->platform_info.name, 'n', sizeof(kip->platform_info.name));
  memset(reinterpret_cast<char *>(kip) + Demo_kip::Strings_offset, 's', Demo_kip::Strings_size);
  using Nq_kernel_options::Options;
  memset(kopts + offsetof(Options, magic), 0, 4);
  memset(kopts + offsetof(Options, kmon_cmd), 'k', 128);
}

// Enters the kernel as a function without arguments, in SVC mode with every interrupt and
// asynchronous aborts masked, from HYP mode; or in the current mode.
[[noreturn]] void enter(uint32_t entry, bool leave_hyp)
{
  asm volatile("mcr p15, 0, %0, c7, c5, 0\n\tdsb\n\tisb" : : "r"(0) : "memory");
  // In HYP mode SPSR_hyp is the current mode's SPSR; naming it as a banked register would be
  // undefined there.
  if (leave_hyp)
    asm volatile(".arch_extension virt\n\t"
                 "msr elr_hyp, %0\n\t"
                 "msr spsr_cxsf, %1\n\t"
                 "eret"
                 :
                 : "r"(entry), "r"(0x1d3));
  else
    reinterpret_cast<void (*)()>(entry)();
  for (;;)
    ;
}

} // namespace

extern "C" [[noreturn]] void handoff_main()
{
  demo_console_start(board_console());
  place(Kernel_base, kernel_image, kernel_image_end);
  place(Sigma0_base, sigma0_image, sigma0_image_end);
  place(Root_base, roottask_image, roottask_image_end);
  nq_kernel_info_t *kip = find_kip();
  if (!kip)
    {
      report_error("handoff: no kernel info page in the kernel image");
      for (;;)
        ;
    }
  char *kopts = reinterpret_cast<char *>(kip) + Demo_kip::Page_size;
  if (Broken)
    {
      fill_broken(kip, kopts);
      puts("handoff: entering the kernel, records broken");
    }
  else
    {
      fill_sound(kip, kopts);
      puts("handoff: entering the kernel");
    }
  fflush(stdout);
  // A board entered in SVC mode has no HYP mode to leave.
  enter(Kernel_base, !Broken && Cpu::mode() == Cpu::Mode_hyp);
}
