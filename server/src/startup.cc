#include "startup.h"

#include <stdio.h>

#include "board.h"
#include "boot_modules.h"
#include "cpu.h"
#include "init_kip.h"
#include "kernel_records.h"
#include "koptions.h"
#include "libc_support.h"
#include "load_programs.h"
#include "loader_options.h"
#include "mbi.h"
#include "memory_map.h"
#include "module.h"
#include "module_digests.h"
#include "panic.h"
#include "platform.h"
#include "preset_fill.h"

// The build line of the banner is fixed when the loader is built; the build supplies the
// number and the date (cmake/loader_sources.cmake).
#if !defined(NQ_BUILD_NUMBER) || !defined(NQ_BUILD_DATE)
#error "NQ_BUILD_NUMBER and NQ_BUILD_DATE come from nq_name_loader_sources in the build"
#endif

#define NQ_STRINGIFY_(x) #x
#define NQ_STRINGIFY(x) NQ_STRINGIFY_(x)

unsigned long _mod_addr = Nq_board.module_area;
const char *builtin_cmdline = "";

namespace {

enum : unsigned long
{
  // The kernel is placed on 2 MiB boundaries when it has to move.
  Kernel_min_align = 0x200000,
};

char const Build_line[]
    = "  Build: #" NQ_STRINGIFY(NQ_BUILD_NUMBER) " " NQ_BUILD_DATE ", " __VERSION__;

void wait_for_key()
{
  puts("\nNq Bootstrapper is waiting for key input to continue...");
  if (Console::getchar() == -1)
    puts("   ...no key input available.");
  else
    puts("    ...going on.");
}

void print_banner()
{
  puts("\nNq Bootstrapper");
  puts(Build_line);
}

} // namespace

extern "C" void startup(const char *cmdline)
{
  if (!cmdline || !*cmdline)
    cmdline = builtin_cmdline;

  if (check_arg(cmdline, Loader_options::Noserial))
    {
      set_stdio_uart(nullptr);
      kuart_flags |= Nq_kernel_options::F_noserial;
    }

  Platform_base *plat = Platform_base::platform;
  if (!plat)
    {
      // Nothing else would send the unterminated line before the CPU stops.
      printf("No platform found, hangup.");
      Console::flush_stdout();
      Cpu::spin_forever();
    }

  // The board's RAM limit and module area; "-modaddr" may move the area.
  mem_end = plat->board().ram_end;
  _mod_addr = plat->board().module_area;

  if (check_arg(cmdline, Loader_options::Wait))
    wait_for_key();

  print_banner();

  // The lists first: the firmware's device tree is recorded the moment it is found.
  regions.init(__regs, "regions");
  ram.init(__ram, "RAM", get_memory_max_size(cmdline), mem_end);

  Internal_module_list internal_mods;
  plat->init_dt(internal_mods);

  setup_memory_map(cmdline);
  plat->exit_boot_services();
  init_regions();
  plat->modules()->reserve();
  // Damage in flash or in transfer shows before any module is read as a program or moved.
  if (check_arg(cmdline, Loader_options::Verify))
    verify_module_digests();

  _mod_addr = modaddr_option(cmdline, plat->board().ram_base, _mod_addr);
  nq_uint8_t presetmem_value = 0;
  bool const presetmem = presetmem_option(cmdline, &presetmem_value);

  Boot_modules *mods = plat->modules();
  int const idx_kern = mods->base_mod_idx(Mod_info_flag_mod_kernel);
  int const idx_sigma0 = mods->base_mod_idx(Mod_info_flag_mod_sigma0);
  int const idx_roottask = mods->base_mod_idx(Mod_info_flag_mod_roottask);
  if (idx_kern < 0)
    panic("No kernel module available");

  // Where each program is placed, before anything moves.
  unsigned long kernel_offset = 0, sigma0_offset = 0, roottask_offset = 0;
  add_elf_regions(mods->module(idx_kern, true), Region::Kernel, &kernel_offset, Kernel_min_align);
  if (idx_sigma0 < 0)
    puts("  WARNING: No sigma0 module specified -- setup might not boot!");
  else
    add_elf_regions(mods->module(idx_sigma0, true), Region::Sigma0, &sigma0_offset, 0);
  if (idx_roottask < 0)
    puts("  WARNING: No roottask module specified -- setup might not boot!");
  else
    add_elf_regions(mods->module(idx_roottask, true), Region::Root, &roottask_offset, 0);

  // The modules move into their area; from here on the module set describes the copies.
  nqutil_nqmod_info *mbi = plat->modules()->construct_mbi(_mod_addr, internal_mods);
  assert(mbi->mods_count <= 128);
  nqutil_nqmod_mod const *mb_mod
      = reinterpret_cast<nqutil_nqmod_mod const *>(static_cast<unsigned long>(mbi->mods_addr));
  regions.optimize();

  // An absent program leaves its entry address 0.
  boot_info_t boot_info;
  boot_info.kernel_start = load_elf_module(mods->module(idx_kern, true), "[KERNEL]", kernel_offset);

  nq_kernel_info_t *nqi = find_kip(mods->module(idx_kern, true), kernel_offset);
  plat->setup_kernel_config(nqi);

  // The kernel calls sigma0 and the root task, at the entries as they are linked.
  if (idx_sigma0 >= 0)
    boot_info.sigma0_start = load_elf_module(mods->module(idx_sigma0, true), "[SIGMA0]",
                                             sigma0_offset, Entry_space::Virtual);
  if (idx_roottask >= 0)
    boot_info.roottask_start = load_elf_module(mods->module(idx_roottask, true), "[ROOTTASK]",
                                               roottask_offset, Entry_space::Virtual);

  plat->late_setup(nqi);
  regions.optimize();
  regions.dump();

  Nq_kernel_options::Options *lko = find_kopts(mods->module(idx_kern, true), nqi, kernel_offset);

  // Everything is placed: what is still free may be overwritten.
  if (presetmem)
    fill_mem(presetmem_value);

  // The kernel's command line is its entry's in the module information record; without one
  // the kernel gets no options.
  char const *kcmdline
      = reinterpret_cast<char const *>(static_cast<unsigned long>(mb_mod[0].cmdline));
  fill_kernel_options(kcmdline ? kcmdline : "", lko);
  search_and_setup_utest_feature(kcmdline ? kcmdline : "", nqi);

  init_kip(nqi, &boot_info, mbi, &ram, &regions);

  printf("  Starting kernel ");
  print_module_name(kcmdline, "[KERNEL]");
  printf(" at %08lx\n", static_cast<unsigned long>(boot_info.kernel_start));

  plat->setup_kernel_options(lko);
  plat->boot_kernel(boot_info.kernel_start);
}
