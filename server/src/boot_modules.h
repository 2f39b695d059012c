#pragma once

#include "boot_image.h"
#include "region.h"

struct nqutil_nqmod_info;
struct nqutil_nqmod_mod;

// The image's module table, as the start-up step leaves it: rebased to the run address and
// in direct addressing.
extern Image_info image_info;
extern Mod_header *mod_header;
extern Mod_info *module_infos;
// The highest end (NUL + 1) of the module table's strings; bounds the ".modinfo" region.
extern unsigned long long modinfo_max_payload_addr;

// Rebases image_info to the address the image runs at, checks that the image tool filled it,
// finds the module table and turns its offsets into absolute addresses.
void init_modules_infos();

// The addressing rule: an offset from the header (record), or an absolute address once the
// header's (record's) direct bit is set.
inline char const *mod_info_hdr_offs_to_charp(Mod_header const *hdr, unsigned long long offset)
{
  if (hdr->flags & Mod_header_flag_direct_addressing)
    return reinterpret_cast<char const *>(static_cast<unsigned long>(offset));
  // An address sum, which wraps round at 32 bits as on the board, not a pointer step.
  return reinterpret_cast<char const *>(reinterpret_cast<unsigned long>(hdr)
                                        + static_cast<unsigned long>(offset));
}

inline char const *mod_info_mbi_cmdline(Mod_header const *hdr)
{
  return mod_info_hdr_offs_to_charp(hdr, hdr->mbi_cmdline);
}

inline Mod_info *mod_info_mods(Mod_header const *hdr)
{
  return reinterpret_cast<Mod_info *>(
      const_cast<char *>(mod_info_hdr_offs_to_charp(hdr, hdr->mods)));
}

inline unsigned long long mod_info_mod_ull(Mod_info const *mi, unsigned long long v)
{
  if (mi->flags & Mod_info_flag_direct_addressing)
    return v;
  return reinterpret_cast<unsigned long>(mi) + v;
}

Mod_info *mod_end_iter();

// A module a platform adds to the module information record on its own.
class Internal_module_base
{
public:
  explicit Internal_module_base(char const *cmdline) : _next(nullptr), _cmdline(cmdline) {}

  unsigned long cmdline_size() const;
  Internal_module_base *next() const { return _next; }
  void next(Internal_module_base *m) { _next = m; }

  // Fills mod_start and mod_end of the entry for this module.
  virtual void set_region(nqutil_nqmod_mod *m) const = 0;

  // Writes this module's entry `m`, its command line copied to `cmdline_store`.
  void set(nqutil_nqmod_mod *m, char *cmdline_store) const;

private:
  Internal_module_base *_next;
  char const *_cmdline;
};

struct Internal_module_list
{
  Internal_module_base *root = nullptr;
  unsigned cnt = 0;

  void push_front(Internal_module_base *m)
  {
    m->next(root);
    root = m;
    ++cnt;
  }
};

// The module set: the kernel, sigma0, the root task and every further module of the boot
// image, as the stages see them.
class Boot_modules
{
public:
  // One module: its bytes from `start` up to `end` (exclusive) and, in `cmdline`, the name
  // string of its record.
  struct Module
  {
    const char *start;
    const char *end;
    const char *cmdline;

    unsigned long size() const { return end - start; }
  };

  enum
  {
    Num_base_modules = 3
  };

  // The one name of every region that holds module contents; such regions are recognised by
  // this pointer, never by text.
  static char const *const Mod_reg;

  virtual ~Boot_modules() {}
  virtual void reserve() = 0;
  virtual Module module(unsigned index, bool uncompress = true) const = 0;
  virtual unsigned num_modules() const = 0;
  virtual nqutil_nqmod_info *construct_mbi(unsigned long mod_addr,
                                           Internal_module_list const &internal_mods)
      = 0;
  virtual void move_module(unsigned index, void *dest) = 0;
  virtual int base_mod_idx(Mod_info_flags kind) = 0;

  // Packs all modules into one area at or above `modaddr`, in address order, each at a page.
  void move_modules(unsigned long modaddr);

  Region mod_region(unsigned index, unsigned long long start, unsigned long size,
                    Region::Type type = Region::Boot);
  void merge_mod_regions();
  static bool is_base_module(Mod_info const *mod);

protected:
  void _move_module(unsigned i, void *dest, void const *src, unsigned long size);
};

// The module set over the module table carried in the boot image.
class Boot_modules_image_mode : public Boot_modules
{
public:
  void reserve() override;
  Module module(unsigned index, bool uncompress = true) const override;
  unsigned num_modules() const override;
  nqutil_nqmod_info *construct_mbi(unsigned long mod_addr,
                                   Internal_module_list const &internal_mods) override;
  void move_module(unsigned index, void *dest) override;
  int base_mod_idx(Mod_info_flags kind) override;
};
