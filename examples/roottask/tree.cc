#include "tree.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "demo_console.h"
#include "fdt.h"
#include "mbi.h"

namespace {

enum : unsigned
{
  Max_modules = 128,
  Max_model = 256, // printed characters of the model string
};

// The loader's name for the tree's entry.
char const Tree_name[] = "fdt";

} // namespace

void report_tree(unsigned long addr)
{
  nqutil_nqmod_info const *mbi = reinterpret_cast<nqutil_nqmod_info const *>(addr);
  if (!mbi || mbi->mods_count > Max_modules || mbi->mods_addr > UINT32_MAX)
    return; // report_modules said what is wrong
  nqutil_nqmod_mod const *mods
      = reinterpret_cast<nqutil_nqmod_mod const *>(static_cast<uintptr_t>(mbi->mods_addr));
  nqutil_nqmod_mod const *tree = nullptr;
  for (unsigned i = 0; i < mbi->mods_count && !tree; ++i)
    if (mods[i].cmdline && mods[i].cmdline <= UINT32_MAX
        && !strcmp(reinterpret_cast<char const *>(static_cast<uintptr_t>(mods[i].cmdline)),
                   Tree_name))
      tree = &mods[i];
  if (!tree)
    return;

  printf("roottask.fdt: 0x%08llx\n", static_cast<unsigned long long>(tree->mod_start));
  if (tree->mod_end > UINT32_MAX || tree->mod_start > tree->mod_end)
    {
      report_error("roottask: the tree's entry spans 0x%016llx to 0x%016llx, not readable",
                   static_cast<unsigned long long>(tree->mod_start),
                   static_cast<unsigned long long>(tree->mod_end));
      return;
    }
  Fdt fdt;
  Fdt::Status s
      = fdt.check(static_cast<unsigned long>(tree->mod_start), tree->mod_start, tree->mod_end);
  char reason[80];
  if (!s.ok())
    {
      s.reason(reason, sizeof(reason));
      report_error("roottask: the tree does not check: %s", reason);
      return;
    }
  if (fdt.total_size() != tree->mod_end - tree->mod_start)
    report_error("roottask: the tree's total size %lu is not its entry's %llu bytes",
                 static_cast<unsigned long>(fdt.total_size()),
                 static_cast<unsigned long long>(tree->mod_end - tree->mod_start));

  Fdt::Property model;
  fputs("roottask.fdt.model: ", stdout);
  if (fdt.property("/", "model", model).ok() && model.string())
    print_quoted(model.string(), Max_model);
  else
    fputs("none", stdout);
  putchar('\n');

  Fdt::Ranges banks;
  s = fdt.memory(banks);
  if (!s.ok())
    {
      s.reason(reason, sizeof(reason));
      report_error("roottask: the tree's memory nodes: %s", reason);
      return;
    }
  for (unsigned i = 0; i < banks.count; ++i)
    printf("roottask.fdt.memory[%u]: base=0x%016llx size=0x%016llx\n", i,
           static_cast<unsigned long long>(banks.range[i].base),
           static_cast<unsigned long long>(banks.range[i].size));
}
