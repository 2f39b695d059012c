#include "init_kip.h"

#include <stdio.h>
#include <string.h>

#include "kernel_records.h"
#include "panic.h"
#include "platform.h"

namespace {

typedef Nq::Kip::Mem_desc Mem_desc;

// How a used range is reported to the kernel; false for ranges the kernel does not get.
bool desc_type(Region const &r, Mem_desc::Mem_type *type, unsigned *sub_type)
{
  *sub_type = 0;
  switch (r.type())
    {
    case Region::Kernel:
      *type = Mem_desc::Reserved;
      return true;
    case Region::Sigma0:
      *type = Mem_desc::Dedicated;
      return true;
    case Region::Root:
      *type = Mem_desc::Bootloader;
      break;
    case Region::Arch:
      *type = Mem_desc::Arch;
      break;
    case Region::Info:
      *type = Mem_desc::Info;
      break;
    default: // No_mem, Boot, Ram: the loader's own bookkeeping
      return false;
    }
  *sub_type = static_cast<unsigned short>(r.sub_type());
  return true;
}

// Writes the descriptors of `ram` and `regions` from `md` on, or with `md` null only counts
// them; returns how many there are. Descriptors carry the page's 32-bit addresses.
unsigned write_descriptors(Mem_desc *md, Region_list const *ram, Region_list const *regions)
{
  unsigned n = 0;
  for (Region const *r = ram->begin(); r != ram->end(); ++r)
    {
      // RAM goes in the whole 1 KiB blocks inside the entry, counted in 64 bits so that an
      // entry atop the 32-bit space does not wrap; one without a whole block gets none.
      uint64_t const mask = Mem_desc::Block_mask;
      uint64_t const first = (uint64_t(static_cast<uint32_t>(r->begin())) + mask) & ~mask;
      uint64_t const limit = (uint64_t(static_cast<uint32_t>(r->end())) + 1) & ~mask;
      if (first >= limit)
        continue;
      if (md)
        md[n] = Mem_desc(static_cast<uint32_t>(first), static_cast<uint32_t>(limit - 1),
                         Mem_desc::Conventional);
      ++n;
    }

  // Used ranges are reported in every 1 KiB block they touch.
  for (Region const *r = regions->begin(); r != regions->end(); ++r)
    {
      Mem_desc::Mem_type type;
      unsigned sub_type;
      if (!desc_type(*r, &type, &sub_type))
        continue;
      if (md)
        md[n] = Mem_desc(static_cast<uint32_t>(r->begin()), static_cast<uint32_t>(r->end()), type,
                         sub_type);
      ++n;
    }
  return n;
}

} // namespace

void init_kip(nq_kernel_info_t *nqi, boot_info_t *bi, nqutil_nqmod_info *mbi, Region_list *ram,
              Region_list *regions)
{
  if ((nqi->version & NQ_KIP_VERSION_TARNIK_MASK) != NQ_KIP_VERSION_TARNIK)
    panic("cannot load kernels other than Tarnik");

  Mem_desc *md = Mem_desc::first(nqi);
  assert((unsigned long)md - (unsigned long)nqi >= sizeof(*nqi));

  // The descriptor area is the kernel's: written by words, so on a word boundary, and only
  // inside the kernel's loaded segments, with a slot for every descriptor.
  unsigned long const a = reinterpret_cast<unsigned long>(md);
  Region const *kernel = kernel_segment(*regions, reinterpret_cast<unsigned long>(nqi), 1);
  char const *kernel_name = kernel ? kernel->name() : nullptr;
  if (a & 3)
    kernel_record_fault(kernel_name, "descriptor area", a, "not word-aligned");
  unsigned const n = write_descriptors(nullptr, ram, regions);
  if (n && !kernel_segment(*regions, a, n * sizeof(Mem_desc)))
    {
      char what[48];
      snprintf(what, sizeof(what), "descriptor area for %u descriptors", n);
      kernel_record_fault(kernel_name, what, a, "outside its loaded segments");
    }
  write_descriptors(md, ram, regions);

  nqi->user_ptr = reinterpret_cast<unsigned long>(mbi);

  nqi->sigma0_eip = bi->sigma0_start;
  printf("  Sigma0 config    ip:%08lx sp:%08lx\n", static_cast<unsigned long>(nqi->sigma0_eip),
         static_cast<unsigned long>(nqi->sigma0_esp));

  nqi->root_eip = bi->roottask_start;
  printf("  Roottask config  ip:%08lx sp:%08lx\n", static_cast<unsigned long>(nqi->root_eip),
         static_cast<unsigned long>(nqi->root_esp));

  // The board record's name field is as wide as the page's and NUL-padded.
  char *name = nqi->platform_info.name;
  static_assert(sizeof(nqi->platform_info.name) == sizeof(Board::name), "platform name");
  memcpy(name, Platform_base::platform->board().name, sizeof(Board::name) - 1);
  name[sizeof(Board::name) - 1] = 0;
}
