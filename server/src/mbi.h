#pragma once

// The module information record through which the root task finds its modules: the record,
// then one entry per module, then the copied command lines, in one block. Shared by the
// loader, the tools and the demo root task; all fields are little-endian.

#include <stddef.h>
#include <stdint.h>

struct nqutil_nqmod_info
{
  uint64_t flags;
  uint64_t cmdline;
  uint64_t mods_addr; // the first entry, right behind this record
  uint32_t mods_count;
  uint32_t _pad;
  uint64_t vbe_ctrl_info;
  uint64_t vbe_mode_info;
};

struct nqutil_nqmod_mod
{
  uint64_t flags; // module kind: 0 further module, 1 kernel, 2 sigma0, 3 root task
  uint64_t mod_start;
  uint64_t mod_end; // one past the last byte
  uint64_t cmdline; // the copy in the block's string area, or 0
};

static_assert(sizeof(nqutil_nqmod_info) == 48, "module information record");
static_assert(offsetof(nqutil_nqmod_info, flags) == 0, "");
static_assert(offsetof(nqutil_nqmod_info, cmdline) == 8, "");
static_assert(offsetof(nqutil_nqmod_info, mods_addr) == 16, "");
static_assert(offsetof(nqutil_nqmod_info, mods_count) == 24, "");
static_assert(offsetof(nqutil_nqmod_info, _pad) == 28, "");
static_assert(offsetof(nqutil_nqmod_info, vbe_ctrl_info) == 32, "");
static_assert(offsetof(nqutil_nqmod_info, vbe_mode_info) == 40, "");

static_assert(sizeof(nqutil_nqmod_mod) == 32, "module entry");
static_assert(offsetof(nqutil_nqmod_mod, flags) == 0, "");
static_assert(offsetof(nqutil_nqmod_mod, mod_start) == 8, "");
static_assert(offsetof(nqutil_nqmod_mod, mod_end) == 16, "");
static_assert(offsetof(nqutil_nqmod_mod, cmdline) == 24, "");
