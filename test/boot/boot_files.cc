#include "boot_files.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

namespace Boot_files {

void die(std::string const &what)
{
  fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  exit(2);
}

Bytes read_file(std::string const &path)
{
  std::ifstream f(path, std::ios::binary);
  if (!f)
    die("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Handed_tree read_handed_tree(std::string const &path, std::string const &at, std::string const &ram,
                             std::string const &model)
{
  Handed_tree t;
  t.bytes = read_file(path);
  if (t.bytes.size() < 40)
    die(path + ": not a device tree");
  char *end;
  t.at = strtoull(at.c_str(), &end, 0);
  if (at.empty() || *end)
    die("--dtb-at " + at + ": not an address");
  t.model = model;
  if (!ram.empty())
    {
      t.ram_base = strtoull(ram.c_str(), &end, 0);
      if (*end != ':')
        die("--dtb-ram " + ram + ": not BASE:SIZE");
      char const *size = end + 1;
      t.ram_size = strtoull(size, &end, 0);
      if (*end || !t.ram_size)
        die("--dtb-ram " + ram + ": not BASE:SIZE");
      t.has_ram = true;
    }
  return t;
}

uint32_t crc32(Bytes const &b)
{
  // Bits are taken lowest first, hence the right shifts. With the inversion at the end, empty
  // input gives 0.
  uint32_t c = 0xffffffff;
  for (unsigned char x : b)
    {
      c ^= x;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xedb88320 ^ (c >> 1) : c >> 1;
    }
  return ~c;
}

Elf::Elf(std::string const &p) : path(p), file(read_file(p))
{
  // The size test comes first so that the magic and class bytes exist before they are read.
  if (file.size() < sizeof(eh) || memcmp(file.data(), ELFMAG, SELFMAG)
      || file[EI_CLASS] != ELFCLASS32 || file[EI_DATA] != ELFDATA2LSB)
    die(p + ": not a 32-bit little-endian ELF file");
  memcpy(&eh, file.data(), sizeof(eh));
  // The sum is 64 bits wide because 32-bit header fields could wrap and pass the test.
  if (uint64_t(eh.e_phoff) + uint64_t(eh.e_phnum) * sizeof(Elf32_Phdr) > file.size())
    die(p + ": program headers beyond the file");
  // Sized once, before the loop below takes addresses of its elements; a later resize would leave
  // type16 and type17 dangling.
  all.resize(eh.e_phnum);
  for (unsigned n = 0; n < eh.e_phnum; ++n)
    memcpy(&all[n], file.data() + eh.e_phoff + n * eh.e_phentsize, sizeof(Elf32_Phdr));
  for (Elf32_Phdr const &ph : all)
    {
      // Segments without memory are dropped, so loads may hold fewer entries than the file has
      // PT_LOAD headers.
      if (ph.p_type == PT_LOAD && ph.p_memsz)
        {
          if (uint64_t(ph.p_offset) + ph.p_filesz > file.size())
            die(p + ": segment beyond the file");
          loads.push_back(ph);
        }
      else if (ph.p_type == PT_DYNAMIC)
        dynamic = true;
      else if (ph.p_type == 0x10)
        type16 = &ph;
      else if (ph.p_type == 0x11)
        type17 = &ph;
    }
}

Bytes Elf::at(uint64_t a, size_t n) const
{
  // The bound is p_filesz, not p_memsz: zero-initialised memory has no bytes here. With p_paddr
  // 0x1000 and p_filesz 0x200, four bytes at 0x11fc are found, but at 0x11fd they are not.
  for (Elf32_Phdr const &ph : loads)
    if (a >= ph.p_paddr && a + n <= uint64_t(ph.p_paddr) + ph.p_filesz)
      {
        auto b = file.begin() + ph.p_offset + (a - ph.p_paddr);
        return Bytes(b, b + n);
      }
  char where[24];
  snprintf(where, sizeof(where), "0x%08llx", static_cast<unsigned long long>(a));
  die(path + ": nothing loaded at " + where);
}

uint32_t Elf::word(uint64_t a) const
{
  Bytes b = at(a, 4);
  // Lowest byte first: 78 56 34 12 gives 0x12345678. The cast keeps the top byte from shifting
  // into an int's sign bit.
  return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

uint32_t Elf::symbol(std::string const &name) const
{
  if (eh.e_shoff == 0
      || uint64_t(eh.e_shoff) + uint64_t(eh.e_shnum) * sizeof(Elf32_Shdr) > file.size())
    die(path + ": no section headers");
  std::vector<Elf32_Shdr> sh(eh.e_shnum);
  for (unsigned n = 0; n < eh.e_shnum; ++n)
    memcpy(&sh[n], file.data() + eh.e_shoff + n * eh.e_shentsize, sizeof(Elf32_Shdr));
  for (Elf32_Shdr const &s : sh)
    {
      if (s.sh_type != SHT_SYMTAB || s.sh_link >= sh.size())
        continue;
      // A symbol table's sh_link is the index of the section holding its names.
      Elf32_Shdr const &str = sh[s.sh_link];
      for (uint64_t o = s.sh_offset; o + sizeof(Elf32_Sym) <= uint64_t(s.sh_offset) + s.sh_size
                                     && o + sizeof(Elf32_Sym) <= file.size();
           o += sizeof(Elf32_Sym))
        {
          Elf32_Sym sym;
          memcpy(&sym, file.data() + o, sizeof(sym));
          uint64_t const n = uint64_t(str.sh_offset) + sym.st_name;
          if (n < file.size()
              && strncmp(reinterpret_cast<char const *>(file.data() + n), name.c_str(),
                         file.size() - n)
                     == 0)
            return sym.st_value;
        }
    }
  die(path + ": no symbol " + name);
}

} // namespace Boot_files
