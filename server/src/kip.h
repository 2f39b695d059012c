#pragma once

// The kernel info page: the record inside the kernel image that the loader fills in place
// before the kernel starts. The loader, the tools and the demo kernel share this definition;
// all fields are little-endian and a word is 32 bits, whatever the word of the program that
// includes it.

#include <stddef.h>
#include <stdint.h>

// The bytes 'N', 'q', 0xE6, 'K' at the start of the page.
enum : uint32_t
{
  NQ_KERNEL_INFO_MAGIC = 0x4BE6714E,
};

// A page is taken when (version & NQ_KIP_VERSION_TARNIK_MASK) == NQ_KIP_VERSION_TARNIK: bits 16
// to 23 are the kernel's to vary.
enum nq_kernel_info_consts_t : uint32_t
{
  NQ_KIP_VERSION_TARNIK = 0x87004444,
  NQ_KIP_VERSION_TARNIK_MASK = 0xFF00FFFF,
};

// Copies of the ARM identification registers of the same names.
struct nq_kip_platform_info_arch
{
  struct
  {
    uint32_t MIDR, CTR, TCMTR, TLBTR, MPIDR, REVIDR;
    uint32_t ID_PFR[2], ID_DFR0, ID_AFR0, ID_MMFR[4], ID_ISAR[6];
  } cpuinfo;
};

struct nq_kip_platform_info
{
  char name[16]; // NUL-terminated
  uint32_t is_mp;
  nq_kip_platform_info_arch arch;
};

struct nq_kernel_info_t
{
  uint32_t magic;
  uint32_t version;
  uint8_t offset_version_strings; // the version strings start at this value * 16
  uint8_t fill0[3];
  uint8_t kip_sys_calls;
  uint8_t fill1[3];
  uint32_t scheduler_granularity;
  uint32_t _res00[3];

  uint32_t sigma0_esp;
  uint32_t sigma0_eip;
  uint32_t _res01[2];
  uint32_t sigma1_esp;
  uint32_t sigma1_eip;
  uint32_t _res02[2];
  uint32_t root_esp;
  uint32_t root_eip;
  uint32_t _res03[2];

  uint32_t _res50[1];
  uint32_t mem_info; // upper half: offset of the memory descriptors from the page start
  uint32_t _res58[2];
  uint32_t _res04[16];

  uint64_t _clock_val; // the kernel's, changed at run time
  uint32_t _res05[2];
  uint32_t frequency_cpu;
  uint32_t frequency_bus;
  uint32_t _res06[10];

  uint32_t user_ptr; // the module information record
  uint32_t vhw_offset;
  uint32_t _res07[2];

  nq_kip_platform_info platform_info;
  uint32_t _res08; // the fixed part is a whole number of 64-bit words on every ABI
};

namespace Nq {
namespace Kip {

// One entry of the page's memory map: two words, the range in whole 1 KiB blocks.
struct Mem_desc
{
  enum Mem_type
  {
    Undefined = 0x0,
    Conventional = 0x1,
    Reserved = 0x2,
    Dedicated = 0x3,
    Shared = 0x4,
    Info = 0xd,
    Bootloader = 0xe,
    Arch = 0xf,
  };

  enum Ext_type_info
  {
    Info_acpi_rsdp = 0,
  };

  enum Ext_type_arch
  {
    Arch_acpi_tables = 3,
    Arch_acpi_nvs = 4,
  };

  enum : uint32_t
  {
    Block_mask = 0x3ff, // the low 10 bits: offset inside a 1 KiB block
  };

  uint32_t _l; // first address (low 10 bits cleared) | sub_type << 4 | type
  uint32_t _h; // last address with its low 10 bits set

  Mem_desc() = default;

  // The range of every 1 KiB block that [first, last] touches; sub_type keeps its low 4 bits.
  Mem_desc(uint32_t first, uint32_t last, Mem_type type, unsigned sub_type = 0)
      : _l((first & ~uint32_t(Block_mask)) | ((sub_type << 4) & 0xf0) | (uint32_t(type) & 0xf)),
        _h(last | Block_mask)
  {
  }

  uint32_t start() const { return _l & ~uint32_t(Block_mask); }
  uint32_t end() const { return _h | Block_mask; }
  Mem_type type() const { return Mem_type(_l & 0xf); }
  unsigned sub_type() const { return (_l >> 4) & 0xf; }

  // The first descriptor of the page `kip`.
  static Mem_desc *first(nq_kernel_info_t *kip)
  {
    return reinterpret_cast<Mem_desc *>(reinterpret_cast<char *>(kip) + (kip->mem_info >> 16));
  }
  static Mem_desc const *first(nq_kernel_info_t const *kip)
  {
    return reinterpret_cast<Mem_desc const *>(reinterpret_cast<char const *>(kip)
                                              + (kip->mem_info >> 16));
  }
};

static_assert(sizeof(Mem_desc) == 8, "two words");

} // namespace Kip
} // namespace Nq

static_assert(sizeof(nq_kip_platform_info_arch) == 80, "20 words");
static_assert(sizeof(nq_kip_platform_info) == 100, "platform information");
static_assert(sizeof(nq_kernel_info_t) == 344, "fixed part of the kernel info page");

static_assert(offsetof(nq_kernel_info_t, magic) == 0, "");
static_assert(offsetof(nq_kernel_info_t, version) == 4, "");
static_assert(offsetof(nq_kernel_info_t, offset_version_strings) == 8, "");
static_assert(offsetof(nq_kernel_info_t, fill0) == 9, "");
static_assert(offsetof(nq_kernel_info_t, kip_sys_calls) == 12, "");
static_assert(offsetof(nq_kernel_info_t, fill1) == 13, "");
static_assert(offsetof(nq_kernel_info_t, scheduler_granularity) == 16, "");
static_assert(offsetof(nq_kernel_info_t, _res00) == 20, "");
static_assert(offsetof(nq_kernel_info_t, sigma0_esp) == 32, "");
static_assert(offsetof(nq_kernel_info_t, sigma0_eip) == 36, "");
static_assert(offsetof(nq_kernel_info_t, _res01) == 40, "");
static_assert(offsetof(nq_kernel_info_t, sigma1_esp) == 48, "");
static_assert(offsetof(nq_kernel_info_t, sigma1_eip) == 52, "");
static_assert(offsetof(nq_kernel_info_t, _res02) == 56, "");
static_assert(offsetof(nq_kernel_info_t, root_esp) == 64, "");
static_assert(offsetof(nq_kernel_info_t, root_eip) == 68, "");
static_assert(offsetof(nq_kernel_info_t, _res03) == 72, "");
static_assert(offsetof(nq_kernel_info_t, _res50) == 80, "");
static_assert(offsetof(nq_kernel_info_t, mem_info) == 84, "");
static_assert(offsetof(nq_kernel_info_t, _res58) == 88, "");
static_assert(offsetof(nq_kernel_info_t, _res04) == 96, "");
static_assert(offsetof(nq_kernel_info_t, _clock_val) == 160, "");
static_assert(offsetof(nq_kernel_info_t, _res05) == 168, "");
static_assert(offsetof(nq_kernel_info_t, frequency_cpu) == 176, "");
static_assert(offsetof(nq_kernel_info_t, frequency_bus) == 180, "");
static_assert(offsetof(nq_kernel_info_t, _res06) == 184, "");
static_assert(offsetof(nq_kernel_info_t, user_ptr) == 224, "");
static_assert(offsetof(nq_kernel_info_t, vhw_offset) == 228, "");
static_assert(offsetof(nq_kernel_info_t, _res07) == 232, "");
static_assert(offsetof(nq_kernel_info_t, platform_info) == 240, "");
static_assert(offsetof(nq_kernel_info_t, platform_info.name) == 240, "");
static_assert(offsetof(nq_kernel_info_t, platform_info.is_mp) == 256, "");
static_assert(offsetof(nq_kernel_info_t, platform_info.arch) == 260, "");
static_assert(offsetof(nq_kernel_info_t, _res08) == 340, "");

static_assert(offsetof(nq_kernel_info_t, platform_info.arch.cpuinfo.MIDR) == 260, "");
static_assert(offsetof(nq_kernel_info_t, platform_info.arch.cpuinfo.CTR) == 264, "");
static_assert(offsetof(nq_kernel_info_t, platform_info.arch.cpuinfo.TCMTR) == 268, "");
static_assert(offsetof(nq_kernel_info_t, platform_info.arch.cpuinfo.TLBTR) == 272, "");
static_assert(offsetof(nq_kernel_info_t, platform_info.arch.cpuinfo.MPIDR) == 276, "");
static_assert(offsetof(nq_kernel_info_t, platform_info.arch.cpuinfo.REVIDR) == 280, "");
static_assert(offsetof(nq_kernel_info_t, platform_info.arch.cpuinfo.ID_PFR) == 284, "");
static_assert(offsetof(nq_kernel_info_t, platform_info.arch.cpuinfo.ID_DFR0) == 292, "");
static_assert(offsetof(nq_kernel_info_t, platform_info.arch.cpuinfo.ID_AFR0) == 296, "");
static_assert(offsetof(nq_kernel_info_t, platform_info.arch.cpuinfo.ID_MMFR) == 300, "");
static_assert(offsetof(nq_kernel_info_t, platform_info.arch.cpuinfo.ID_ISAR) == 316, "");
