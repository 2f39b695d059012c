#pragma once

// The demo kernel's records as they lie in its image. The kernel info page fills one
// 4096-byte page: the fixed part the loader knows, then the version strings, then the memory
// descriptor area with room for every descriptor the loader can write, then a guard slot.
// The kernel and the tests that check its ELF files share this layout.

#include <stddef.h>
#include <stdint.h>

#include "kip.h"
#include "koptions.h"

namespace Demo_kip {

enum : unsigned
{
  Page_size = 4096,
  Strings_offset = 352, // right behind the fixed part, at a multiple of 16
  Strings_size = 160,
  Mem_offset = 512, // the upper half of mem_info
  // One descriptor per RAM entry (32) and per used range (300) the loader can report.
  Mem_slots = 332,
  Guard_offset = Mem_offset + Mem_slots * 8,
};

// The guard slot behind the last descriptor slot. No descriptor the loader writes has a
// second word of 0 (its low 10 bits are always set), so a descriptor written into the guard
// always changes it. An empty slot is two zero words, which no descriptor is either.
enum : uint32_t
{
  Guard_l = 0x44524147, // "GARD"
  Guard_h = 0,
};

// The version: the loader accepts bits 16 to 23 as the kernel's own; this kernel has 0xde.
enum : uint32_t
{
  Version = NQ_KIP_VERSION_TARNIK | 0x00de0000,
};

struct Page
{
  nq_kernel_info_t kip;
  uint8_t _pad[Strings_offset - sizeof(nq_kernel_info_t)];
  char strings[Strings_size];
  uint32_t mem[Mem_slots * 2]; // Nq::Kip::Mem_desc, as the loader writes them
  uint32_t guard[2];
  uint8_t _rest[Page_size - Guard_offset - 8];
};

static_assert(sizeof(Page) == Page_size, "one page");
static_assert(offsetof(Page, strings) == Strings_offset, "");
static_assert(Strings_offset % 16 == 0, "offset_version_strings counts 16 bytes");
static_assert(offsetof(Page, mem) == Mem_offset, "");
static_assert(offsetof(Page, guard) == Guard_offset, "");
static_assert(Guard_offset + 8 <= Page_size, "the descriptor area fits the page");

// The kernel's version text, the first of the version strings.
inline constexpr char Version_text[] = "Nq demo kernel 1.0";

// Values the report prints, above the RAM base of the board the kernel is built for
// (DEMO_RAM_BASE); this kernel runs sigma0 and the root task on its own stack.
enum : uint32_t
{
  Sigma0_esp_offset = 0x480000,
  Root_esp_offset = 0x580000,
};

// Defaults of the options record for every field no option sets.
enum : uint32_t
{
  Default_tbuf_entries = 256,
  Default_out_buf = 4096,
};

} // namespace Demo_kip

// The two records, found by the loader through the program headers of types 16 and 17 or,
// without them, by the page's magic and as the page after it.
extern "C" Demo_kip::Page demo_kip;
extern "C" Nq_kernel_options::Options demo_kopts;
