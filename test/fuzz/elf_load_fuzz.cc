// The ELF walker with every handler the loader gives it, on any file as the kernel module: the
// region step (add_elf_regions), the load step (load_elf_module), and the searches for the kernel
// info page and the kernel options record, then the test-option patch of the page.
//
// Input: a byte that picks the load offset's minimum alignment and whether the options search and
// the patch run, then the ELF file. The file lies in the board's RAM window as a moved module
// would; the RAM the loader is told about ends at Fuzz::Ram_end and the rest of the window is
// inaccessible, so a read or write outside RAM is a crash.
//
// Properties: a run ends in the fatal path or passes every step; the walker never hands over a
// loadable segment whose file bytes reach beyond the file's end; the records found lie in the
// kernel's loaded ranges, the info page on a word boundary.

#include <elf.h>

#include <algorithm>
#include <string>

#include "exec.h"
#include "fuzz_check.h"
#include "fuzz_ram.h"
#include "host_console.h"
#include "host_cpu.h"
#include "host_platform.h"
#include "host_ram.h"
#include "kernel_records.h"
#include "kip.h"
#include "koptions.h"
#include "load_programs.h"
#include "memory_map.h"

namespace {

enum : unsigned long
{
  File_at = 0x87000000,
  Max_file = 0x100000,
};

bool in_kernel_ranges(unsigned long a, unsigned long size)
{
  for (Region const *r = regions.begin(); r != regions.end(); ++r)
    if (r->type() == Region::Kernel && r->begin() <= a && a + 0ULL + size - 1 <= r->end())
      return true;
  return false;
}

// A handler that only checks what the walker hands over against the file's extent.
int check_bounds(Elf_handle *h, unsigned long file_ofs, unsigned int file_size, unsigned long,
                 unsigned long, unsigned int mem_size, unsigned int, exec_sectype_t type)
{
  unsigned long const n = type & EXEC_SECTYPE_ALLOC ? std::min(file_size, mem_size) : 0;
  FUZZ_CHECK(!n || file_ofs + 0ULL + n <= static_cast<unsigned long>(h->mod.end - h->mod.start),
             "segment bytes beyond the file handed over");
  return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 1 || size > Max_file)
    return 0;
  uint8_t const mode = data[0];
  char *file = reinterpret_cast<char *>(File_at);
  Fuzz::seal_ram_end();
  memcpy(file, data + 1, size - 1);
  Boot_modules::Module const m{ file, file + size - 1, (mode & 4) ? nullptr : "kernel.elf" };

  Host::Test_platform plat;
  Host::Chosen_platform chosen(&plat);
  ram.init(__ram, "RAM", Region_list::No_limit, mem_end);
  ram.add(Region(Host::ram_base(), Fuzz::Ram_end - 1, ".ram", Region::Ram));
  regions.init(__regs, "regions");
  regions.add(Region(0x81000000, 0x8100ffff, ".bootstrap", Region::Boot));
  regions.add(Region(File_at, Fuzz::Ram_end - 1, Boot_modules::Mod_reg, Region::Boot));

  Host::Capture_uart uart;
  Host::Console_capture cap(&uart);
  char const *msg;
  {
    Elf_handle h{ m };
    exec_load_elf(check_bounds, &h, &msg, nullptr);
  }

  Host::halts([&] {
    unsigned long offset = 0;
    add_elf_regions(m, Region::Kernel, &offset, (mode & 1) ? 0x200000 : 0x1000);
    regions.optimize();
    load_elf_module(m, "[KERNEL]", offset);
    nq_kernel_info_t *kip = find_kip(m, offset);
    FUZZ_CHECK(in_kernel_ranges(reinterpret_cast<unsigned long>(kip), sizeof(*kip)),
               "the info page outside the kernel");
    FUZZ_CHECK(!(reinterpret_cast<unsigned long>(kip) & 3), "the info page off a word boundary");
    if (mode & 2)
      {
        Nq_kernel_options::Options *o = find_kopts(m, kip, offset);
        FUZZ_CHECK(in_kernel_ranges(reinterpret_cast<unsigned long>(o), sizeof(*o)),
                   "the options record outside the kernel");
        search_and_setup_utest_feature("kernel -utest_opts=abc", kip);
      }
  });
  cap.flush();
  return 0;
}
