#pragma once

// The records of the boot image: the image information record inside the loader's data, and
// the payload behind the loader (attribute block, module header, module records, strings,
// module contents). The loader, the image tool and the demo programs share this one definition,
// so it holds only layout and constants. All fields are little-endian.

#include <stddef.h>
#include <stdint.h>

// The zImage header at the image's first byte, which the firmware recognises.
enum : uint32_t
{
  Zimage_magic = 0x016F2818,
  Zimage_magic_offset = 0x24,
  Zimage_start_offset = 0x28, // the image's start address
  Zimage_end_offset = 0x2C,   // one past the image's last byte, payload included
  Zimage_header_size = 0x30,
};

// The payload area starts at this boundary behind the loader, and so does each module's
// contents: module relocation moves them in whole pages.
enum : uint32_t
{
  Boot_image_page_size = 4096,
};

inline constexpr char Image_info_magic[] = "<< Vorn Bootstrap Image Info >>";
inline constexpr char Mod_header_magic[] = "<< Vorn-bootstrap-modinfo-hdr >>";
inline constexpr char Mod_info_magic[] = "<< Vorn-bootstrap-modinfo-mod >>";

// The image information record's magic keeps its NUL; the module magics fill all 32 bytes.
static_assert(sizeof(Image_info_magic) == 32, "31 characters and the NUL");
static_assert(sizeof(Mod_header_magic) == 33, "32 characters, stored without the NUL");
static_assert(sizeof(Mod_info_magic) == 33, "32 characters, stored without the NUL");

enum Image_info_flags : uint64_t
{
  Image_info_flag_arch_width_offset = 0,
  Image_info_flag_arch_width_mask = 1,
  Image_info_flag_arch_width_32bit = 0,
  Image_info_flag_arch_width_64bit = 1,
  Image_info_flag_arch_offset = 1,
  Image_info_flag_arch_mask = 15,
  // Architecture codes as they stand in the flags word (already shifted).
  Image_info_flag_arch_x86 = 0,
  Image_info_flag_arch_arm = 2,
  Image_info_flag_arch_mips = 4,
  Image_info_flag_arch_powerpc = 6,
  Image_info_flag_arch_sparc = 8,
  Image_info_flag_arch_riscv = 10,
  Image_info_flag_arch_current = Image_info_flag_arch_arm | Image_info_flag_arch_width_32bit,
};

// Written into the loader's data by the image tool; the loader rebases it to its run address.
// A record the tool has not filled holds only the magic.
struct __attribute__((packed)) Image_info
{
  char magic[32];
  uint32_t crc32;
  uint32_t version;
  uint64_t flags;
  uint64_t start_of_binary;
  uint64_t end_of_binary;
  uint64_t module_data_start;
  uint64_t bin_addr_end_bin; // address of the 8-byte end slot in the entry code, or 0
  uint64_t module_header;    // offset from the image's first byte
  uint64_t attrs;            // offset from the image's first byte

  // The record as the loader is linked with it: the magic, everything else zero.
  static constexpr Image_info unfilled()
  {
    Image_info r{};
    for (size_t i = 0; i < sizeof(r.magic); ++i)
      r.magic[i] = Image_info_magic[i];
    return r;
  }
};

static_assert(sizeof(Image_info) == 96, "Image_info layout");
static_assert(offsetof(Image_info, magic) == 0, "Image_info layout");
static_assert(offsetof(Image_info, crc32) == 32, "Image_info layout");
static_assert(offsetof(Image_info, version) == 36, "Image_info layout");
static_assert(offsetof(Image_info, flags) == 40, "Image_info layout");
static_assert(offsetof(Image_info, start_of_binary) == 48, "Image_info layout");
static_assert(offsetof(Image_info, end_of_binary) == 56, "Image_info layout");
static_assert(offsetof(Image_info, module_data_start) == 64, "Image_info layout");
static_assert(offsetof(Image_info, bin_addr_end_bin) == 72, "Image_info layout");
static_assert(offsetof(Image_info, module_header) == 80, "Image_info layout");
static_assert(offsetof(Image_info, attrs) == 88, "Image_info layout");

// The version the image tool writes.
enum : uint32_t
{
  Image_info_version = 2,
};

enum Mod_header_flags : uint32_t
{
  Mod_header_flag_relative_addressing = 0, // offsets from the header's first byte
  Mod_header_flag_direct_addressing = 16,  // absolute addresses
};

struct alignas(8) Mod_header
{
  char magic[32];
  uint32_t num_mods;
  uint32_t flags;
  uint64_t mbi_cmdline; // the loader's command line
  uint64_t mods;        // the first Mod_info; the others follow without gaps
};

static_assert(sizeof(Mod_header) == 56, "Mod_header layout");
static_assert(alignof(Mod_header) == 8, "Mod_header layout");
static_assert(offsetof(Mod_header, magic) == 0, "Mod_header layout");
static_assert(offsetof(Mod_header, num_mods) == 32, "Mod_header layout");
static_assert(offsetof(Mod_header, flags) == 36, "Mod_header layout");
static_assert(offsetof(Mod_header, mbi_cmdline) == 40, "Mod_header layout");
static_assert(offsetof(Mod_header, mods) == 48, "Mod_header layout");

// Module kinds (bits 0-2) and the addressing bit of a module record.
enum Mod_info_flags : uint64_t
{
  Mod_info_flag_mod_unspec = 0, // any further program or file
  Mod_info_flag_mod_kernel = 1,
  Mod_info_flag_mod_sigma0 = 2,
  Mod_info_flag_mod_roottask = 3,
  Mod_info_flag_mod_mask = 7,
  Mod_info_flag_relative_addressing = 0, // address fields are offsets from the record
  Mod_info_flag_direct_addressing = 16,  // address fields are absolute
};

struct alignas(8) Mod_info
{
  char magic[32];
  uint64_t flags;
  uint64_t start; // first byte of the contents
  uint32_t size;
  uint32_t size_uncompressed;
  uint64_t name;
  uint64_t cmdline;
  uint64_t md5sum_compr;   // 32 lowercase hexadecimal digits of the stored contents
  uint64_t md5sum_uncompr; // the same for the uncompressed contents
  uint64_t attrs;          // per-module attribute block, 0 when there is none
};

static_assert(sizeof(Mod_info) == 96, "Mod_info layout");
static_assert(alignof(Mod_info) == 8, "Mod_info layout");
static_assert(offsetof(Mod_info, magic) == 0, "Mod_info layout");
static_assert(offsetof(Mod_info, flags) == 32, "Mod_info layout");
static_assert(offsetof(Mod_info, start) == 40, "Mod_info layout");
static_assert(offsetof(Mod_info, size) == 48, "Mod_info layout");
static_assert(offsetof(Mod_info, size_uncompressed) == 52, "Mod_info layout");
static_assert(offsetof(Mod_info, name) == 56, "Mod_info layout");
static_assert(offsetof(Mod_info, cmdline) == 64, "Mod_info layout");
static_assert(offsetof(Mod_info, md5sum_compr) == 72, "Mod_info layout");
static_assert(offsetof(Mod_info, md5sum_uncompr) == 80, "Mod_info layout");
static_assert(offsetof(Mod_info, attrs) == 88, "Mod_info layout");

// Length of a digest string without its NUL.
enum : uint32_t
{
  Mod_info_md5_digits = 32,
};

// The attribute block: "ATTR", then entries of the tag byte, a key length byte, a value length
// byte, the key and the value (no terminators, no padding); a zero byte where the next tag would
// stand ends the block. Every key begins with "nqi:".
inline constexpr char Attr_block_magic[] = "ATTR";
inline constexpr char Attr_key_prefix[] = "nqi:";

enum : uint8_t
{
  Attr_entry_tag = 0x80,
  Attr_block_end = 0x00,
  Attr_max_length = 0xFF, // of a key and of a value: each has one length byte
};

enum : uint32_t
{
  Attr_block_magic_size = sizeof(Attr_block_magic) - 1,
  Attr_entry_head_size = 3,
};
