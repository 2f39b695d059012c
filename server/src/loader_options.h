#pragma once

#include "types.h"

// The names the loader looks for in a command line, each defined once: the loader, the checker
// of its boots and its fuzz target search for these. An option is found by its name alone at
// the start of a word (check_arg), so "-waitx" is taken as "-wait"; a value is read at the
// name's length behind it, or for "-modaddr" one separator further.
// The tests of what the options do write the names out (the boot tests' manifests, the host
// boots, the fuzz target's models of "-maxmem=" and "-mem="), so a wrong name here fails them.

namespace Loader_options {

// The loader's own command line.
inline constexpr char Noserial[] = "-noserial";
inline constexpr char Wait[] = "-wait";
inline constexpr char Verify[] = "-verify";
inline constexpr char Maxmem[] = "-maxmem=";
inline constexpr char Mem[] = "-mem=";
inline constexpr char Modaddr[] = "-modaddr";
inline constexpr char Presetmem[] = "-presetmem=";

inline constexpr char const *All[] = { Noserial, Wait, Verify, Maxmem, Mem, Modaddr, Presetmem };

// The one option of the kernel's command line the loader reads: the test options it copies
// into the kernel info page's placeholder.
inline constexpr char Utest_opts[] = "-utest_opts=";

} // namespace Loader_options

// ---- reading the options ----------------------------------------------------------------------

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

// The start of the module area: "-modaddr"'s value relative to the board's RAM at `ram_base`,
// else `area`; rounded up to a page either way. Ends the run for a value above 0x7ffffffe or
// one whose area would wrap round past 4 GiB.
unsigned long modaddr_option(const char *cmdline, unsigned long ram_base, unsigned long area);

// "-presetmem=": whether free RAM is filled before the kernel starts, and with which byte.
bool presetmem_option(const char *cmdline, nq_uint8_t *value);
