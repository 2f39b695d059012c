/*
 * Packs a loader and the modules named in a manifest into one image in memory, then writes it out
 * in one go. Sizes and attributes are gathered first, so that plan_layout can fix the offsets and
 * the RAM limit can be checked before module contents are read. The loader is then copied to the
 * front, and the attribute block, header, strings, records and contents go to their planned
 * places. The loader's own fields are patched last, because copying the loader would overwrite
 * them. The first error ends the build, and the output is touched only by the final write.
 */
#include "build.h"
#include "hex.h"

#include <string.h>

#include "attributes.h"
#include "boot_image.h"
#include "digest.h"
#include "files.h"
#include "layout.h"
#include "loader_elf.h"
#include "manifest.h"

// The records are written as the host lays them out.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "boot images are little-endian");

namespace Mkbootimage {

namespace {

// Copies `v` byte for byte, so T must be trivially copyable and laid out as the loader reads it.
// Nothing is checked here: `off` must leave sizeof(v) bytes inside `img`. It need not be aligned.
template <typename T> void put(std::vector<uint8_t> &img, uint64_t off, T const &v)
{
  memcpy(img.data() + off, &v, sizeof(v));
}

// Writes the terminating NUL too: "kernel" takes 7 bytes, and the layout must have room for them.
void put_string(std::vector<uint8_t> &img, uint64_t off, std::string const &s)
{
  memcpy(img.data() + off, s.c_str(), s.size() + 1);
}

} // namespace

Result<Build_summary> build_image(std::string const &manifest_path, std::string const &loader_path,
                                  std::string const &output)
{
  Result<Manifest> manifest = read_manifest(manifest_path);
  if (!manifest)
    return manifest.error();
  Manifest const &m = *manifest;

  // The sizes first: the image is laid out and checked before any contents are read.
  Layout_input in;
  in.cmdline_length = m.bootstrap_cmdline.size();
  for (Manifest_module const &mod : m.modules)
    {
      Result<uint64_t> size = regular_file_size(mod.path);
      if (!size)
        return error(m.path, mod.line, "cannot read " + mod.path + ": " + size.error().what);
      if (*size == 0)
        return error(m.path, mod.line, mod.path + " is empty; a module needs contents");
      // The record's size is narrowed to 32 bits further down; 0x100000000 would turn into 0
      // there.
      if (*size > UINT32_MAX)
        return error(m.path, mod.line, mod.path + " is larger than 4 GiB");
      in.modules.push_back({ *size, mod.name.size(), mod.cmdline.size() });
    }

  Result<Loader> loader = read_loader(loader_path);
  if (!loader)
    return loader.error();
  Loader const &l = *loader;
  uint64_t const ram_end = l.board.ram_end;

  Result<std::vector<Attribute>> attrs
      = fresh_image_attributes(m.name, l.link_addr, l.board.ram_base, l.board.name);
  if (!attrs)
    return attrs.error();
  Result<std::vector<uint8_t>> attr_block = encode_attributes(*attrs);
  if (!attr_block)
    return attr_block.error();

  in.loader_size = l.bytes.size();
  in.attrs_size = attr_block->size();
  Layout const lay = plan_layout(in);
  // Comparing lengths avoids a sum that could wrap. With a load address of 0x81000000 and RAM
  // ending at 0xBD000000, an image of up to 0x3C000000 bytes passes, that size included.
  if (lay.end > ram_end - l.link_addr)
    return error(m.path, "the image of " + hex(lay.end) + " bytes loaded at " + hex(l.link_addr)
                             + " would end at " + hex(l.link_addr + lay.end)
                             + ", past the end of the board's RAM at " + hex(ram_end));
  uint64_t const base = l.link_addr;
  uint64_t const end = base + lay.end;

  // The zero fill gives the gaps between the parts a fixed content.
  std::vector<uint8_t> img(lay.end, 0);
  memcpy(img.data(), l.bytes.data(), l.bytes.size());
  memcpy(img.data() + lay.payload, attr_block->data(), attr_block->size());

  Mod_header hdr = {};
  memcpy(hdr.magic, Mod_header_magic, sizeof(hdr.magic));
  hdr.num_mods = uint32_t(m.modules.size());
  hdr.flags = Mod_header_flag_relative_addressing;
  // With relative addressing the header's references count from the header itself.
  hdr.mbi_cmdline = lay.strings - lay.header;
  hdr.mods = lay.records - lay.header;
  put(img, lay.header, hdr);
  put_string(img, lay.strings, m.bootstrap_cmdline);

  for (size_t i = 0; i < m.modules.size(); ++i)
    {
      Manifest_module const &mod = m.modules[i];
      Layout::Module const &at = lay.modules[i];
      uint32_t const size = uint32_t(in.modules[i].size);
      // The size measured earlier is used again, so a file that has changed length since then
      // fails here instead of spilling into its neighbour.
      Status read = read_file_into(mod.path, img.data() + at.contents, size);
      if (!read)
        return error(m.path, mod.line, "cannot read " + mod.path + ": " + read.error().what);
      std::string const md5 = md5_hex(img.data() + at.contents, size);

      Mod_info r = {};
      memcpy(r.magic, Mod_info_magic, sizeof(r.magic));
      r.flags = mod.kind | Mod_info_flag_relative_addressing;
      // A record's references count from that record, not from the header: contents at 0x7000 for
      // a record at 0x5040 give 0x1fc0.
      r.start = at.contents - at.record;
      r.size = size;
      r.size_uncompressed = size; // stored as it is
      r.name = at.name - at.record;
      r.cmdline = at.cmdline - at.record;
      r.md5sum_compr = at.md5sum_compr - at.record;
      r.md5sum_uncompr = at.md5sum_uncompr - at.record;
      r.attrs = 0;
      put(img, at.record, r);
      put_string(img, at.name, mod.name);
      put_string(img, at.cmdline, mod.cmdline);
      put_string(img, at.md5sum_compr, md5);
      put_string(img, at.md5sum_uncompr, md5);
    }

  // What the loader reads about itself and the payload.
  Image_info info = Image_info::unfilled();
  info.crc32 = 0;
  info.version = Image_info_version;
  info.flags = Image_info_flag_arch_current;
  // The next four fields hold addresses in RAM, whereas module_header and attrs are offsets from
  // the image's start.
  info.start_of_binary = base;
  info.end_of_binary = l.end;
  info.module_data_start = base + lay.payload;
  info.bin_addr_end_bin = l.has_end_slot ? l.end_slot_addr : 0;
  info.module_header = lay.header;
  info.attrs = lay.payload;
  put(img, l.image_info_offset, info);

  put(img, Zimage_end_offset, uint32_t(end));
  if (l.has_end_slot)
    {
      // The slot takes the high word first: an end of 0x80500000 is stored as 0, then 0x80500000.
      put(img, l.end_slot_offset, uint32_t(end >> 32));
      put(img, l.end_slot_offset + 4, uint32_t(end));
    }

  Status written = write_file_atomically(output, img);
  if (!written)
    return written.error();
  return Build_summary{ unsigned(m.modules.size()), lay.end, base };
}

} // namespace Mkbootimage
