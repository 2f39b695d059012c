#pragma once

#include <elf.h>
#include <string.h>

#include <vector>

#include "boot_modules.h"

// A small ELF-32 little-endian ARM executable, built in memory: valid until a test breaks one
// thing. Each program header's file bytes follow the header table at an offset of their own;
// `place` writes the whole file to an address (the RAM window's, for loader code) and returns
// it as the module the loader would see there. Headers are linked at their physical
// addresses unless `link_virtual` says otherwise.

namespace Host {

class Elf_builder
{
public:
  // Where the segments' file bytes start: room for 30 program headers before it.
  enum : Elf32_Off
  {
    Data_start = 0x400
  };

  // `data_start`: where the first header's file bytes go, behind room for the header table.
  explicit Elf_builder(Elf32_Addr entry = 0x80100000, Elf32_Off data_start = Data_start)
      : _next_ofs(data_start)
  {
    memset(&ehdr, 0, sizeof(ehdr));
    memcpy(ehdr.e_ident, ELFMAG, SELFMAG);
    ehdr.e_ident[EI_CLASS] = ELFCLASS32;
    ehdr.e_ident[EI_DATA] = ELFDATA2LSB;
    ehdr.e_ident[EI_VERSION] = EV_CURRENT;
    ehdr.e_type = ET_EXEC;
    ehdr.e_machine = EM_ARM;
    ehdr.e_version = EV_CURRENT;
    ehdr.e_entry = entry;
    ehdr.e_phoff = sizeof(Elf32_Ehdr);
    ehdr.e_ehsize = sizeof(Elf32_Ehdr);
    ehdr.e_phentsize = sizeof(Elf32_Phdr);
  }

  // Program headers added from now on are linked `delta` above their physical address:
  // p_vaddr = p_paddr + delta, in 32 bits.
  void link_virtual(Elf32_Addr delta) { _vaddr_delta = delta; }

  // Appends a program header; its file bytes (a pattern without zero bytes, different for
  // each header) follow the previous header's at the next multiple of 16. Returns its index.
  unsigned add(Elf32_Word type, Elf32_Addr paddr, Elf32_Word filesz, Elf32_Word memsz,
               Elf32_Word flags = PF_R | PF_W | PF_X, Elf32_Word align = 0x1000)
  {
    unsigned i = ehdr.e_phnum++;
    Elf32_Phdr ph;
    ph.p_type = type;
    ph.p_offset = _next_ofs;
    ph.p_vaddr = paddr + _vaddr_delta;
    ph.p_paddr = paddr;
    ph.p_filesz = filesz;
    ph.p_memsz = memsz;
    ph.p_flags = flags;
    ph.p_align = align;
    phdrs.push_back(ph);
    _next_ofs = (_next_ofs + filesz + 15) & ~15u;

    std::vector<unsigned char> d(filesz);
    for (unsigned k = 0; k < filesz; ++k)
      d[k] = static_cast<unsigned char>(1 + (k * 7 + i * 31) % 251);
    data.push_back(d);
    return i;
  }

  unsigned add_load(Elf32_Addr paddr, Elf32_Word filesz, Elf32_Word memsz)
  {
    return add(PT_LOAD, paddr, filesz, memsz);
  }

  // The file: headers where ehdr says, each header's bytes at its p_offset.
  std::vector<char> bytes() const
  {
    size_t size = ehdr.e_phoff + phdrs.size() * ehdr.e_phentsize;
    for (unsigned i = 0; i < phdrs.size(); ++i)
      if (phdrs[i].p_offset + data[i].size() > size)
        size = phdrs[i].p_offset + data[i].size();

    std::vector<char> b(size);
    memcpy(b.data(), &ehdr, sizeof(ehdr));
    for (unsigned i = 0; i < phdrs.size(); ++i)
      {
        memcpy(b.data() + ehdr.e_phoff + i * ehdr.e_phentsize, &phdrs[i], sizeof(Elf32_Phdr));
        if (!data[i].empty())
          memcpy(b.data() + phdrs[i].p_offset, data[i].data(), data[i].size());
      }
    return b;
  }

  // Writes the file at `addr` and describes it as a module named `name` (may be null).
  Boot_modules::Module place(unsigned long addr, char const *name) const
  {
    std::vector<char> b = bytes();
    char *p = reinterpret_cast<char *>(addr);
    memcpy(p, b.data(), b.size());
    return Boot_modules::Module{ p, p + b.size(), name };
  }

  Elf32_Ehdr ehdr;
  std::vector<Elf32_Phdr> phdrs;
  std::vector<std::vector<unsigned char>> data; // file bytes of each header

private:
  Elf32_Off _next_ofs;
  Elf32_Addr _vaddr_delta = 0;
};

} // namespace Host
