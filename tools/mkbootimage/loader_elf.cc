/*
 * Turns a linked ARM ELF file into the flat run of bytes that starts a boot image, and finds the
 * places in it to be filled in. Segments are collected, sorted by physical address and checked
 * first, since the later steps take the lowest and highest from the ends of that list. The board
 * record found in them then sets the RAM window that bounds the segments and the end symbol. Only
 * after that are the bytes laid out, the zImage header checked, and the information record and end
 * slot turned into offsets. The first failed check ends the read with an error.
 */
#include "loader_elf.h"
#include "hex.h"

#include <errno.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "boot_image.h"

namespace Mkbootimage {

namespace {

// Puts the value together byte by byte, so the host's byte order and alignment don't matter: 18 28
// 6f 01 gives 0x016f2818. The caller must make sure that off + 3 lies inside `b`.
uint32_t get32(std::vector<uint8_t> const &b, size_t off)
{
  return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16
         | uint32_t(b[off + 3]) << 24;
}

// One non-empty loadable segment. Bytes from filesz up to memsz have no contents in the file and
// read as zero.
struct Segment
{
  uint64_t paddr, vaddr, filesz, memsz, offset;
};

// Closes the ELF handle and the file on every way out.
struct Elf_file
{
  int fd = -1;
  Elf *elf = nullptr;
  ~Elf_file()
  {
    // The handle goes before the descriptor it reads from. Both start out unset, so a return
    // before either is opened closes nothing.
    if (elf)
      elf_end(elf);
    if (fd >= 0)
      close(fd);
  }
};

struct Symbol
{
  bool found = false;
  uint64_t value = 0;
};

} // namespace

Result<Loader> read_loader(std::string const &path)
{
  auto fail = [&](std::string what) { return error(path, std::move(what)); };

  // libelf wants this call before any other use of the library.
  if (elf_version(EV_CURRENT) == EV_NONE)
    return fail(std::string("ELF library: ") + elf_errmsg(-1));
  Elf_file f;
  f.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0)
    return fail(strerror(errno));
  f.elf = elf_begin(f.fd, ELF_C_READ, nullptr);
  if (!f.elf)
    return fail(std::string("cannot read as ELF: ") + elf_errmsg(-1));
  if (elf_kind(f.elf) != ELF_K_ELF)
    return fail("not an ELF file; the loader must be the linked loader's ELF file");

  GElf_Ehdr eh;
  if (!gelf_getehdr(f.elf, &eh))
    return fail(std::string("bad ELF header: ") + elf_errmsg(-1));
  // The gelf calls accept both ELF classes, so the class must be checked here; the 32-bit
  // addresses in Loader depend on it.
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB
      || eh.e_machine != EM_ARM)
    return fail("not a little-endian 32-bit ARM ELF file");
  if (eh.e_type != ET_EXEC)
    return fail("not an ELF executable (the loader must be linked)");

  // Segment contents are taken from the raw file by offset, so raw_size is the limit for every
  // segment below.
  size_t raw_size = 0;
  char const *raw = elf_rawfile(f.elf, &raw_size);
  if (!raw)
    return fail(std::string("cannot read: ") + elf_errmsg(-1));

  size_t phnum = 0;
  if (elf_getphdrnum(f.elf, &phnum) != 0)
    return fail(std::string("bad program headers: ") + elf_errmsg(-1));
  std::vector<Segment> segs;
  for (size_t i = 0; i < phnum; ++i)
    {
      GElf_Phdr ph;
      if (!gelf_getphdr(f.elf, int(i), &ph))
        return fail(std::string("bad program header: ") + elf_errmsg(-1));
      if (ph.p_type != PT_LOAD || ph.p_memsz == 0)
        continue;
      // Subtracting after the offset check avoids a sum that could wrap. With raw_size 0x1800 and
      // offset 0x1000, a filesz of 0x800 passes and 0x801 fails.
      if (ph.p_filesz > ph.p_memsz || ph.p_offset > raw_size
          || ph.p_filesz > raw_size - ph.p_offset)
        return fail("program header " + std::to_string(i) + " lies outside the file");
      segs.push_back({ ph.p_paddr, ph.p_vaddr, ph.p_filesz, ph.p_memsz, ph.p_offset });
    }
  if (segs.empty())
    return fail("has no loadable segment");
  std::sort(segs.begin(), segs.end(),
            [](Segment const &a, Segment const &b) { return a.paddr < b.paddr; });
  // Comparing neighbours is enough once sorted. A segment at 0x1000 with memsz 0x300 ends at
  // 0x1300, so the next may start at 0x1300 but not at 0x12ff.
  for (size_t i = 1; i < segs.size(); ++i)
    if (segs[i].paddr < segs[i - 1].paddr + segs[i - 1].memsz)
      return fail("loadable segments at " + hex(segs[i - 1].paddr) + " and " + hex(segs[i].paddr)
                  + " overlap");

  // The board the loader is built for, by its record's magic in the loader's contents: its RAM
  // window bounds the loader and the image.
  Loader l;
  unsigned boards = 0;
  for (Segment const &s : segs)
    {
      char const *b = raw + s.offset;
      char const *e = b + s.filesz;
      char const *const m = Board_magic;
      // The search covers the magic's whole array, its NUL included. A match too close to the
      // segment's end to hold a full Board isn't counted; the first full one is copied, later ones
      // only counted for the error text.
      for (char const *p = b; (p = std::search(p, e, m, m + sizeof(Board_magic))) != e; ++p)
        if (size_t(e - p) >= sizeof(Board) && ++boards == 1)
          memcpy(&l.board, p, sizeof(Board));
    }
  if (boards != 1)
    return fail(boards ? "holds " + std::to_string(boards) + " board records; it must hold one"
                       : "no board record (magic \"" + std::string(Board_magic)
                             + "\") in the loader's data: which board is it for?");
  if (!memchr(l.board.name, 0, sizeof(l.board.name)))
    return fail("the board record's name is not terminated");
  // ram_end is exclusive. The size is compared with what is left behind paddr, which can't wrap
  // because paddr was found to be no higher than ram_end.
  uint64_t const ram_base = l.board.ram_base, ram_end = l.board.ram_end;
  for (Segment const &s : segs)
    if (s.paddr < ram_base || s.paddr > ram_end || s.memsz > ram_end - s.paddr)
      return fail("loads at " + hex(s.paddr) + "-" + hex(s.paddr + s.memsz - 1)
                  + ", outside the board's RAM window " + hex(ram_base) + "-" + hex(ram_end - 1));

  // The symbols of the loader's end and of the entry code's end slot.
  Symbol end_sym, end_slot, end_slot_lsb;
  for (Elf_Scn *scn = elf_nextscn(f.elf, nullptr); scn; scn = elf_nextscn(f.elf, scn))
    {
      GElf_Shdr sh;
      if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0)
        continue;
      Elf_Data *data = elf_getdata(scn, nullptr);
      if (!data)
        return fail(std::string("bad symbol table: ") + elf_errmsg(-1));
      size_t const n = sh.sh_size / sh.sh_entsize;
      for (size_t i = 0; i < n; ++i)
        {
          GElf_Sym sym;
          if (!gelf_getsym(data, int(i), &sym))
            break;
          // An undefined symbol has no address here, so it must not count as found.
          char const *name = elf_strptr(f.elf, sh.sh_link, sym.st_name);
          if (!name || sym.st_shndx == SHN_UNDEF)
            continue;
          Symbol *want = !strcmp(name, "_end")              ? &end_sym
                         : !strcmp(name, "crt_end_bin")     ? &end_slot
                         : !strcmp(name, "crt_end_bin_lsb") ? &end_slot_lsb
                                                            : nullptr;
          if (want)
            *want = { true, sym.st_value };
        }
    }

  l.path = path;
  l.link_addr = uint32_t(segs.front().paddr);
  // Sorted and free of overlaps, the last segment also ends highest.
  l.end = uint32_t(segs.back().paddr + segs.back().memsz);
  // The loader claims everything up to _end as its own, so the payload must not start below
  // it, even where the link leaves zero-initialised data outside the loadable segments.
  if (end_sym.found && end_sym.value > l.end)
    {
      if (end_sym.value > ram_end)
        return fail("_end " + hex(end_sym.value) + " lies beyond the board's RAM window");
      l.end = uint32_t(end_sym.value);
    }
  // Starting from zeros leaves gaps and zero-initialised data correct; only file contents are
  // copied over them.
  l.bytes.assign(l.end - l.link_addr, 0);
  for (Segment const &s : segs)
    std::copy(raw + s.offset, raw + s.offset + s.filesz, l.bytes.begin() + (s.paddr - l.link_addr));

  // The firmware's header: the tool fills in its end word, so it must be where expected.
  if (segs.front().filesz < Zimage_header_size)
    return fail("no zImage header at its first byte (too short)");
  // The length check above keeps this read inside `bytes` and makes sure the header comes from the
  // file, not from zero fill.
  if (get32(l.bytes, Zimage_magic_offset) != Zimage_magic)
    return fail("no zImage header at its first byte: offset 0x24 holds "
                + hex(get32(l.bytes, Zimage_magic_offset)) + ", not the magic 0x16f2818");
  if (get32(l.bytes, Zimage_start_offset) != l.link_addr)
    return fail("zImage header's start address " + hex(get32(l.bytes, Zimage_start_offset))
                + " is not the link address " + hex(l.link_addr));

  // The image information record, by its magic, in the loader's initialised data. The
  // linked loader's record holds nothing but the magic, which tells it from a copy of the
  // magic text elsewhere.
  unsigned records = 0, blank = 0;
  // `records` counts each sighting of the magic and `blank` those followed by zeros up to the
  // record's size. Two sightings with one blank are accepted; the separate counts let the errors
  // tell a missing record from one already filled in.
  for (Segment const &s : segs)
    {
      char const *b = raw + s.offset;
      char const *e = b + s.filesz;
      char const *const m = Image_info_magic;
      for (char const *p = b; (p = std::search(p, e, m, m + sizeof(Image_info_magic))) != e; ++p)
        {
          ++records;
          if (size_t(e - p) < sizeof(Image_info)
              || !std::all_of(p + sizeof(Image_info_magic), p + sizeof(Image_info),
                              [](char c) { return c == 0; }))
            continue;
          ++blank;
          // For example, a segment 0x2000 above link_addr with the magic 0x40 bytes into it gives
          // offset 0x2040.
          l.image_info_offset = size_t(s.paddr - l.link_addr) + size_t(p - b);
        }
    }
  if (records == 0)
    return fail("no image information record (magic \"" + std::string(Image_info_magic)
                + "\") in the loader's data");
  if (blank == 0)
    return fail("the image information record is not blank: is this loader file already"
                " part of an image?");
  if (blank > 1)
    return fail("holds " + std::to_string(blank) + " image information records; it must hold one");

  // Where the `size` bytes at address `addr` lie in the image, if they are initialised data.
  auto offset_of = [&](uint64_t addr, uint64_t size, size_t *off) {
    // Symbols hold virtual addresses while the image is laid out by physical ones, so the offset
    // inside the segment is carried over. With vaddr 0x8000 and paddr 0x2000 above link_addr,
    // address 0x8010 gives 0x2010. The range must end within filesz, as zero-initialised data
    // doesn't count.
    for (Segment const &s : segs)
      if (addr >= s.vaddr && addr - s.vaddr <= s.filesz && size <= s.filesz - (addr - s.vaddr))
        {
          *off = size_t(s.paddr - l.link_addr + (addr - s.vaddr));
          return true;
        }
    return false;
  };

  // The slot is optional: without crt_end_bin, has_end_slot stays false and the loader is still
  // accepted.
  if (end_slot.found)
    {
      // The two words are handled as one 8-byte slot, so a second symbol, where there is one, must
      // lie exactly 4 bytes on.
      if (end_slot_lsb.found && end_slot_lsb.value != end_slot.value + 4)
        return fail("crt_end_bin_lsb at " + hex(end_slot_lsb.value)
                    + " is not the second word of the slot at crt_end_bin " + hex(end_slot.value));
      if (!offset_of(end_slot.value, 8, &l.end_slot_offset))
        return fail("the 8-byte slot at crt_end_bin " + hex(end_slot.value)
                    + " is not in the loader's initialised contents");
      l.has_end_slot = true;
      l.end_slot_addr = uint32_t(end_slot.value);
    }

  return l;
}

} // namespace Mkbootimage
