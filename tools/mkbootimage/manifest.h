#pragma once

// The manifest: which files go into a boot image, as what, and with which command lines.
//
//   bootstrap ARGS        the loader's command line, "bootstrap" followed by ARGS
//   kernel FILE ARGS      the microkernel (exactly one)
//   sigma0 FILE ARGS      the root pager (at most one)
//   roottask FILE ARGS    the root task (at most one)
//   module FILE ARGS      any further program or file
//
// '#' starts a comment; blank lines are ignored; FILE is relative to the manifest's folder.

#include <stdint.h>

#include <string>
#include <vector>

#include "error.h"

namespace Mkbootimage {

// The loader sorts at most 256 modules for relocation and its module information record
// has 128 entries; the smaller limit holds.
enum : unsigned
{
  Max_modules = 128,
};

struct Manifest_module
{
  uint64_t kind;       // Mod_info_flag_mod_*
  std::string path;    // the file, as the tool opens it
  std::string name;    // the file's base name
  std::string cmdline; // the name followed by the entry's arguments
  unsigned line;       // in the manifest, for messages
};

struct Manifest
{
  std::string path;                     // of the manifest itself
  std::string name;                     // its base name
  std::string bootstrap_cmdline;        // the loader's command line
  std::vector<Manifest_module> modules; // in manifest order
};

// Parses `text`, the contents of the manifest at `path`.
Result<Manifest> parse_manifest(std::string const &path, std::string const &text);

// Reads and parses the manifest file at `path`.
Result<Manifest> read_manifest(std::string const &path);

// The kind's keyword in the manifest and in listings: "kernel", "sigma0", "roottask", "module".
char const *kind_name(uint64_t kind);

// The last component of `path`: the name a manifest gives the module in that file.
std::string base_name(std::string const &path);

} // namespace Mkbootimage
