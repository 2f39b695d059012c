#pragma once

#include <stdint.h>

#include "boot_modules.h"
#include "exec.h"
#include "region.h"
#include "types.h"

struct nq_kernel_info_t;
namespace Nq_kernel_options {
struct Options;
}

// The boot driver's state and the helpers it shares with the stages.

// The board's RAM and every range in use, on their static backing arrays.
extern Region __ram[32];
extern Region __regs[300];
extern Region_list ram;
extern Region_list regions;

// No RAM at or above this address is used; also the top of the preset fill.
extern unsigned long long mem_end;

// Position of the option `arg` in `cmdline` where it starts the line or follows whitespace;
// null if it is not there. check_arg also takes a null command line.
const char *check_arg_str(const char *cmdline, const char *arg);
const char *check_arg(const char *cmdline, const char *arg);

// One number (C notation) with an optional suffix G, M, K or k; 0 on success, 1 on failure.
int parse_memvalue(const char *s, unsigned long *val, char **ep);
// The value of "-mem=": size@address; 0 on success, -1 on failure.
int parse_mem_layout(const char *s, unsigned long *sz, unsigned long *offset);
// The RAM size limit of "-maxmem=" (MiB), or all ones without the option.
unsigned long long get_memory_max_size(const char *cmdline);

void dump_ram_map(bool show_total);

// Reports and fills [begin, end].
void verbose_memset(unsigned long begin, unsigned long end, nq_uint8_t val);
// Fills all RAM below mem_end that no entry of `regions` covers.
void fill_mem(nq_uint8_t fill_value);

// Entry addresses of the three programs, handed from the driver to init_kip. A program that
// is absent leaves its field 0.
struct boot_info_t
{
  uint32_t kernel_start = 0;
  uint32_t sigma0_start = 0;
  uint32_t roottask_start = 0;
  uint32_t mbi_low = 0;
  uint32_t mbi_high = 0;
};

static_assert(sizeof(boot_info_t) == 20, "five 32-bit words");

// ---- placing and loading the kernel, sigma0 and the root task ---------------------------------

// What the region step learns about a program's loadable segments.
struct Section_info : Elf_handle
{
  unsigned long start;   // lowest segment address
  unsigned long end;     // highest last byte of a segment
  unsigned long align;   // largest p_align
  bool has_dynamic;      // the program can be relocated
  bool needs_relocation; // a segment lies outside RAM or on a used range

  explicit Section_info(Boot_modules::Module const &m)
      : Elf_handle{ m }, start(~0UL), end(0), align(1), has_dynamic(false), needs_relocation(false)
  {
  }
};

// The program's region type and its load offset, for recording its segments.
struct Elf_info : Elf_handle
{
  Region::Type type;
  unsigned long offset;

  Elf_info(Boot_modules::Module const &m, Region::Type t, unsigned long ofs)
      : Elf_handle{ m }, type(t), offset(ofs)
  {
  }
};

// The load offset, for copying the segments.
struct Load_info : Elf_handle
{
  unsigned long offset;

  Load_info(Boot_modules::Module const &m, unsigned long ofs) : Elf_handle{ m }, offset(ofs) {}
};

// The header kind looked for (EXEC_SECTYPE_KIP or EXEC_SECTYPE_KOPTS) and, once found, the
// header's physical address and memory size.
struct Hdr_info : Elf_handle
{
  unsigned int hdr_type;
  unsigned long start;
  unsigned int size;

  Hdr_info(Boot_modules::Module const &m, unsigned int type)
      : Elf_handle{ m }, hdr_type(type), start(0), size(0)
  {
  }
};

// The first entry of `regions` that a segment at `n` would collide with. Module contents and
// temporary boot ranges do not count: they are moved out of the way before anything is loaded.
Region *find_region_overlap(Region const &n);

// Handlers for exec_load_elf. nq_exec_gather_info fills a Section_info, nq_exec_add_region
// records the segments of an Elf_info, nq_exec_read_exec copies the segments of a Load_info,
// nq_exec_find_hdr stops at the first header of the kind a Hdr_info asks for (result 1).
exec_handler_func_t nq_exec_gather_info;
exec_handler_func_t nq_exec_add_region;
exec_handler_func_t nq_exec_read_exec;
exec_handler_func_t nq_exec_find_hdr;

// Region step: decides the load offset of the program in `m` (0, or for a relocatable program
// whose link addresses are taken a move into free RAM aligned to at least `min_align`) and
// records its segments as regions of `type`. Ends the run on failure.
void add_elf_regions(Boot_modules::Module const &m, Region::Type type, unsigned long *offset,
                     unsigned long min_align);

// Where a program's entry address lies. The loader enters the kernel with the MMU off, at a
// physical address; the kernel calls sigma0 and the root task, which may be linked at
// virtual addresses, as their ELF files' program headers give them.
enum class Entry_space
{
  Physical,
  Virtual,
};

// Load step: copies the segments of the program in `mod` to their link addresses plus
// `offset` and releases the ELF file's own range. `n` names a module without a name. Returns
// the entry address plus `offset`; ends the run when the entry lies in none of the program's
// loaded segments, taken by their addresses in `space`.
unsigned long load_elf_module(Boot_modules::Module const &mod, char const *n, unsigned long offset,
                              Entry_space space = Entry_space::Physical);

// ---- records inside the loaded kernel ---------------------------------------------------------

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

// Below: what the boot driver owns (module area, built-in command line, RAM map) and `startup`.

// ---- the boot driver ---------------------------------------------------------------------------

// Lowest address of the area the modules are moved into; "-modaddr" changes it.
extern unsigned long _mod_addr;

// The command line used when the loader is given none.
extern const char *builtin_cmdline;

// RAM from the "-mem=" options of `cmdline`, else from the platform's RAM detection; then
// the RAM map is printed.
void setup_memory_map(const char *cmdline);

// Records the loader's own image (code, data, zero-initialised data) as ".bootstrap".
void init_regions();

// Runs every stage of the loader, from the options of `cmdline` (null or empty: none) to the
// jump into the kernel. Called once by the entry code, under this plain name.
extern "C" void startup(const char *cmdline);
