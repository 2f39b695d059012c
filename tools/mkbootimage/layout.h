#pragma once

// Where everything goes in a boot image, from the sizes alone. All offsets count from the
// image's first byte.
//
//   the loader (code, data, zero-initialised data)
//   the payload area, at the first page boundary behind the loader:
//     the attribute block
//     the module header, at the next 8-byte boundary
//     the module records, right behind the header
//     the string area, packed: the loader's command line, then per module its name,
//       command line and the two digests, each with its NUL
//     each module's contents at a page boundary
//   the image ends with the last module's last byte.

#include <stdint.h>

#include <vector>

#include "boot_image.h"

namespace Mkbootimage {

struct Layout_input
{
  struct Module
  {
    uint64_t size;
    uint64_t name_length; // without the NUL
    uint64_t cmdline_length;
  };

  uint64_t loader_size;    // up to the end of its zero-initialised data
  uint64_t attrs_size;     // the attribute block with its end byte
  uint64_t cmdline_length; // the loader's command line, without the NUL
  std::vector<Module> modules;
};

struct Layout
{
  struct Module
  {
    uint64_t record;
    uint64_t contents;
    uint64_t name, cmdline, md5sum_compr, md5sum_uncompr;
  };

  uint64_t payload; // the attribute block is its first item
  uint64_t header;
  uint64_t records;
  uint64_t strings; // the loader's command line is the first string
  uint64_t strings_end;
  std::vector<Module> modules;
  uint64_t end; // the image's size
};

inline constexpr uint64_t align_up(uint64_t v, uint64_t a)
{
  return (v + a - 1) / a * a;
}

inline Layout plan_layout(Layout_input const &in)
{
  Layout l;
  l.payload = align_up(in.loader_size, Boot_image_page_size);
  l.header = align_up(l.payload + in.attrs_size, alignof(Mod_header));
  l.records = l.header + sizeof(Mod_header);
  l.strings = l.records + in.modules.size() * sizeof(Mod_info);

  uint64_t s = l.strings + in.cmdline_length + 1;
  l.modules.resize(in.modules.size());
  for (size_t i = 0; i < in.modules.size(); ++i)
    {
      Layout::Module &m = l.modules[i];
      m.record = l.records + i * sizeof(Mod_info);
      m.name = s;
      s += in.modules[i].name_length + 1;
      m.cmdline = s;
      s += in.modules[i].cmdline_length + 1;
      m.md5sum_compr = s;
      s += Mod_info_md5_digits + 1;
      m.md5sum_uncompr = s;
      s += Mod_info_md5_digits + 1;
    }
  l.strings_end = s;

  uint64_t c = l.strings_end;
  for (size_t i = 0; i < in.modules.size(); ++i)
    {
      l.modules[i].contents = align_up(c, Boot_image_page_size);
      c = l.modules[i].contents + in.modules[i].size;
    }
  l.end = c;
  return l;
}

} // namespace Mkbootimage
