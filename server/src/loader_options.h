#pragma once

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
