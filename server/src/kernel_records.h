#pragma once

#include "boot_modules.h"
#include "region.h"

struct nq_kernel_info_t;
namespace Nq_kernel_options {
struct Options;
}

// The kernel's records inside its loaded image: where the kernel info page and the kernel
// options record lie, their checks, and what the loader writes into them besides init_kip.

// The kernel's loaded segment in `list` that holds all of [a, a + size); null if there is none.
// The loader reads and writes the kernel's records only there.
Region const *kernel_segment(Region_list const &list, unsigned long a, unsigned long size);

// Ends the run for a record of the kernel named `name` (a module name, or null) that the
// loader must not touch: "Kernel (NAME): WHAT at ADDR WHY".
[[noreturn]] void kernel_record_fault(char const *name, char const *what, unsigned long a,
                                      char const *why);

// The feature strings of the kernel info page `kip`: the version strings behind the kernel's
// version text, up to an empty one. They are the kernel's and are read only inside its loaded
// segment in `list` that holds the page; a string without its end there ends the run.
class Kip_features
{
public:
  Kip_features(nq_kernel_info_t *kip, Region_list const &list);

  // The next feature and its length in `len`; null at the empty string that ends them.
  char *next(unsigned long *len);

private:
  char *_s;
  unsigned long long _last; // the last byte a string may use
};

// The kernel info page: through the kernel's type-16 program header, else by its magic at a
// page boundary of a Kernel region. Never null; ends the run when there is none.
nq_kernel_info_t *find_kip(Boot_modules::Module const &mod, unsigned long offset);

// The kernel options record: through the type-17 program header, else on the first page
// boundary behind the fixed part of `kip`; its magic and version checked. Never null.
Nq_kernel_options::Options *find_kopts(Boot_modules::Module const &mod, void *kip,
                                       unsigned long offset);

// Copies the value of the kernel option -utest_opts= over every "utest_opts=" placeholder
// among the kernel's feature strings, cut to the placeholder's room.
void search_and_setup_utest_feature(char const *cmdline, nq_kernel_info_t *info);

// Parses the kernel's command line `kcmdline` into the options record `lko`, then copies the
// console UART over its `uart` and ORs the flags collected during the run into its `flags`.
void fill_kernel_options(const char *kcmdline, Nq_kernel_options::Options *lko);
