// The demo system's ELF files, read as the loader will read them: every program loads where
// the demo system needs it, and each kernel variant carries its records where the loader
// looks for them (through the headers of types 16 and 17, or by the page scan), with the
// magics, the version, the descriptor room, the feature strings and, for the relocatable
// variant, a dynamic section and relocations its start-up code can apply.

#include <gtest/gtest.h>

#include <elf.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "../../examples/kernel/demo_kip.h"
#include "host_files.h"

namespace {

using Host::Bytes;

std::string demo_file(std::string const &name)
{
  return NQ_BOARD_DIR "/examples/" + name;
}

template <typename T> T get(Bytes const &b, uint64_t off)
{
  T v;
  memcpy(&v, b.data() + off, sizeof(T));
  return v;
}

struct Elf_file
{
  Bytes bytes;
  Elf32_Ehdr eh = {};
  std::vector<Elf32_Phdr> phdrs;
  std::map<std::string, uint32_t> symbols;

  std::vector<Elf32_Phdr> of_type(uint32_t type) const
  {
    std::vector<Elf32_Phdr> r;
    for (Elf32_Phdr const &ph : phdrs)
      if (ph.p_type == type)
        r.push_back(ph);
    return r;
  }

  // The file offset of `size` bytes at physical address `addr`, when a loadable segment
  // holds them in the file; -1 otherwise.
  int64_t file_offset(uint32_t addr, uint32_t size, bool writable = false) const
  {
    for (Elf32_Phdr const &ph : phdrs)
      if (ph.p_type == PT_LOAD && addr >= ph.p_paddr
          && uint64_t(addr) + size <= uint64_t(ph.p_paddr) + ph.p_filesz
          && (!writable || (ph.p_flags & PF_W)))
        return ph.p_offset + (addr - ph.p_paddr);
    return -1;
  }

  template <typename T> T at(uint32_t addr) const
  {
    int64_t off = file_offset(addr, sizeof(T));
    EXPECT_GE(off, 0) << "no file contents at 0x" << std::hex << addr;
    return off < 0 ? T{} : get<T>(bytes, off);
  }
};

Elf_file read_elf(std::string const &path)
{
  Elf_file e;
  e.bytes = Host::read_bytes(path);
  if (e.bytes.size() < sizeof(Elf32_Ehdr))
    return e;
  e.eh = get<Elf32_Ehdr>(e.bytes, 0);
  for (unsigned i = 0; i < e.eh.e_phnum; ++i)
    e.phdrs.push_back(get<Elf32_Phdr>(e.bytes, e.eh.e_phoff + i * e.eh.e_phentsize));
  for (unsigned i = 0; i < e.eh.e_shnum; ++i)
    {
      auto sh = get<Elf32_Shdr>(e.bytes, e.eh.e_shoff + i * e.eh.e_shentsize);
      if (sh.sh_type != SHT_SYMTAB)
        continue;
      auto str = get<Elf32_Shdr>(e.bytes, e.eh.e_shoff + sh.sh_link * e.eh.e_shentsize);
      for (unsigned k = 0; k < sh.sh_size / sizeof(Elf32_Sym); ++k)
        {
          auto sym = get<Elf32_Sym>(e.bytes, sh.sh_offset + k * sizeof(Elf32_Sym));
          e.symbols[reinterpret_cast<char const *>(e.bytes.data() + str.sh_offset + sym.st_name)]
              = sym.st_value;
        }
    }
  return e;
}

// The loader's own range: its link address and about 128 KiB of image.
uint32_t const Loader_base = 0x81000000, Loader_end = 0x81020000;

struct Program
{
  char const *file;
  uint32_t base;  // where its first byte is placed (p_paddr)
  uint32_t limit; // the segments end below this
  uint32_t link;  // where its first byte is linked (p_vaddr)
  uint32_t entry;
};

Program const Programs[] = {
  { "demo_kernel.elf", 0x80100000, 0x80400000, 0x80100000, 0x80100000 },
  { "demo_kernel_scan.elf", 0x80100000, 0x80400000, 0x80100000, 0x80100000 },
  { "demo_kernel_hyp.elf", 0x80100000, 0x80400000, 0x80100000, 0x80100000 },
  { "demo_kernel_reloc.elf", 0x81000000, 0x81100000, 0x81000000, 0x81000000 },
  { "demo_sigma0.elf", 0x80400000, 0x80500000, 0x80400000, 0x80400000 },
  { "demo_roottask.elf", 0x80500000, 0x80600000, 0x80500000, 0x80500000 },
  { "demo_hello.elf", 0x80600000, 0x80700000, 0x80600000, 0x80600000 },
  // Linked at virtual addresses: the kernel entered at its physical entry, the others at
  // their virtual ones.
  { "demo_kernel_virt.elf", 0x80100000, 0x80400000, 0xc0100000, 0x80100000 },
  { "demo_sigma0_virt.elf", 0x80400000, 0x80500000, 0x00400000, 0x00400000 },
  { "demo_roottask_virt.elf", 0x80500000, 0x80600000, 0x00500000, 0x00500000 },
};

TEST(DemoElf, EveryProgramIsAnArmExecutableInItsOwnRange)
{
  for (Program const &p : Programs)
    {
      SCOPED_TRACE(p.file);
      Elf_file e = read_elf(demo_file(p.file));
      ASSERT_GE(e.bytes.size(), sizeof(Elf32_Ehdr));
      EXPECT_EQ(0, memcmp(e.eh.e_ident, ELFMAG, SELFMAG));
      EXPECT_EQ(ELFCLASS32, e.eh.e_ident[EI_CLASS]);
      EXPECT_EQ(ELFDATA2LSB, e.eh.e_ident[EI_DATA]);
      EXPECT_EQ(EM_ARM, e.eh.e_machine);
      EXPECT_EQ(p.entry, e.eh.e_entry);

      // The entry in the address space the program is entered in.
      bool const physical_entry = p.entry == p.base;
      bool entry_in_code = false;
      unsigned loads = 0;
      for (Elf32_Phdr const &ph : e.of_type(PT_LOAD))
        {
          ++loads;
          EXPECT_EQ(ph.p_vaddr - ph.p_paddr, p.link - p.base);
          EXPECT_GE(ph.p_paddr, p.base);
          EXPECT_LE(uint64_t(ph.p_paddr) + ph.p_memsz, p.limit);
          EXPECT_LE(ph.p_filesz, ph.p_memsz);
          uint32_t const first = physical_entry ? ph.p_paddr : ph.p_vaddr;
          if ((ph.p_flags & PF_X) && e.eh.e_entry >= first && e.eh.e_entry < first + ph.p_filesz)
            entry_in_code = true;
        }
      EXPECT_GE(loads, 2u);
      EXPECT_TRUE(entry_in_code) << "the entry point lies in no executable segment";
    }
}

struct Kernel
{
  char const *file;
  bool record_headers;
  bool relocatable;
  bool hyp;
  uint32_t virt; // link minus physical address
};

Kernel const Kernels[] = {
  { "demo_kernel.elf", true, false, false, 0 },
  { "demo_kernel_scan.elf", false, false, false, 0 },
  { "demo_kernel_hyp.elf", true, false, true, 0 },
  { "demo_kernel_reloc.elf", true, true, false, 0 },
  { "demo_kernel_virt.elf", true, false, false, 0x40000000 },
};

// The page the loader's scan finds: the first 4096-byte boundary of a loaded range, in header
// order, that holds the magic.
uint32_t scan_for_kip(Elf_file const &e)
{
  for (Elf32_Phdr const &ph : e.of_type(PT_LOAD))
    for (uint64_t p = (ph.p_paddr + 0xfffu) & ~0xfffu; p < uint64_t(ph.p_paddr) + ph.p_filesz;
         p += 0x1000)
      if (e.file_offset(p, 4) >= 0 && e.at<uint32_t>(p) == NQ_KERNEL_INFO_MAGIC)
        return p;
  return 0;
}

// The version strings of `page` from offset_version_strings * 16 up to the empty one.
std::vector<std::string> version_strings(Demo_kip::Page const &page)
{
  char const *p = reinterpret_cast<char const *>(&page);
  size_t at = page.kip.offset_version_strings * 16;
  std::vector<std::string> r;
  for (;;)
    {
      char const *nul = static_cast<char const *>(memchr(p + at, 0, sizeof(page) - at));
      if (!nul)
        {
          ADD_FAILURE() << "the version strings have no empty end inside the page";
          return r;
        }
      if (nul == p + at)
        return r;
      r.emplace_back(p + at, nul);
      at = nul + 1 - p;
    }
}

TEST(DemoElf, KernelRecordsLieWhereTheLoaderFindsThem)
{
  for (Kernel const &k : Kernels)
    {
      SCOPED_TRACE(k.file);
      Elf_file e = read_elf(demo_file(k.file));
      ASSERT_TRUE(e.symbols.count("demo_kip") && e.symbols.count("demo_kopts"));
      // Where the records are placed.
      uint32_t const kip = e.symbols["demo_kip"] - k.virt;
      uint32_t const kopts = e.symbols["demo_kopts"] - k.virt;

      EXPECT_EQ(0u, kip % Demo_kip::Page_size);
      EXPECT_GE(e.file_offset(kip, Demo_kip::Page_size, true), 0)
          << "the info page is not inside a loaded writable segment";
      EXPECT_GE(e.file_offset(kopts, sizeof(Nq_kernel_options::Options), true), 0)
          << "the options record is not inside a loaded writable segment";
      EXPECT_EQ(kip, scan_for_kip(e)) << "the page scan finds another page first";

      auto kip_headers = e.of_type(0x10), kopts_headers = e.of_type(0x11);
      if (k.record_headers)
        {
          ASSERT_EQ(1u, kip_headers.size());
          EXPECT_EQ(kip, kip_headers[0].p_paddr);
          EXPECT_EQ(Demo_kip::Page_size, kip_headers[0].p_memsz);
          ASSERT_EQ(1u, kopts_headers.size());
          EXPECT_EQ(kopts, kopts_headers[0].p_paddr);
          EXPECT_EQ(sizeof(Nq_kernel_options::Options), kopts_headers[0].p_memsz);
          // Not where the fallback looks, so a loader that ignores the header fails.
          EXPECT_NE(kip + Demo_kip::Page_size, kopts);
        }
      else
        {
          EXPECT_TRUE(kip_headers.empty());
          EXPECT_TRUE(kopts_headers.empty());
          // The fallback: kip + 344, rounded up to 4096.
          EXPECT_EQ((kip + sizeof(nq_kernel_info_t) + 0xfff) & ~0xfffu, kopts);
        }
    }
}

TEST(DemoElf, KernelInfoPageAsLinked)
{
  for (Kernel const &k : Kernels)
    {
      SCOPED_TRACE(k.file);
      Elf_file e = read_elf(demo_file(k.file));
      uint32_t const kip = e.symbols["demo_kip"] - k.virt;
      ASSERT_GE(e.file_offset(kip, Demo_kip::Page_size), 0);
      auto page = e.at<Demo_kip::Page>(kip);

      EXPECT_EQ(NQ_KERNEL_INFO_MAGIC, page.kip.magic);
      EXPECT_EQ(uint32_t(NQ_KIP_VERSION_TARNIK), page.kip.version & NQ_KIP_VERSION_TARNIK_MASK);
      EXPECT_NE(0u, page.kip.sigma0_esp);
      EXPECT_NE(0u, page.kip.root_esp);

      // Room for every descriptor the loader can write (32 RAM entries, 300 used ranges),
      // all slots empty, the guard intact.
      uint32_t const md = page.kip.mem_info >> 16, slots = page.kip.mem_info & 0xffff;
      EXPECT_GE(md, sizeof(nq_kernel_info_t));
      EXPECT_GE(slots, 332u);
      EXPECT_LE(md + (slots + 1) * 8, Demo_kip::Page_size);
      for (uint32_t i = 0; i < slots * 2; ++i)
        ASSERT_EQ(0u, page.mem[i]) << "slot word " << i;
      EXPECT_EQ(uint32_t(Demo_kip::Guard_l), page.guard[0]);
      EXPECT_EQ(uint32_t(Demo_kip::Guard_h), page.guard[1]);

      std::vector<std::string> s = version_strings(page);
      ASSERT_GE(s.size(), 2u);
      EXPECT_EQ(Demo_kip::Version_text, s[0]);
      bool hyp = false, placeholder = false;
      for (size_t i = 1; i < s.size(); ++i)
        {
          hyp |= s[i] == "arm:hyp";
          if (s[i].rfind("utest_opts=", 0) == 0)
            {
              placeholder = true;
              EXPECT_EQ(std::string(16, ' '), s[i].substr(11)) << "room for a test value";
            }
        }
      EXPECT_EQ(k.hyp, hyp) << "\"arm:hyp\" among the features";
      EXPECT_TRUE(placeholder) << "no \"utest_opts=\" placeholder";
    }
}

TEST(DemoElf, KernelOptionsRecordAsLinked)
{
  for (Kernel const &k : Kernels)
    {
      SCOPED_TRACE(k.file);
      Elf_file e = read_elf(demo_file(k.file));
      uint32_t const kopts = e.symbols["demo_kopts"] - k.virt;
      // Read byte-wise, as the loader does: the record may lie at any address.
      uint8_t const magic[4] = { 0x43, 0x4b, 0x71, 0x4e }; // 'NqKC'
      for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(magic[i], e.at<uint8_t>(kopts + i));
      EXPECT_EQ(3u, e.at<uint8_t>(kopts + 4));
      EXPECT_EQ(0u, e.at<uint8_t>(kopts + 5) | e.at<uint8_t>(kopts + 6) | e.at<uint8_t>(kopts + 7));
    }
}

TEST(DemoElf, OnlyTheRelocatableKernelHasADynamicSection)
{
  for (Kernel const &k : Kernels)
    {
      SCOPED_TRACE(k.file);
      Elf_file e = read_elf(demo_file(k.file));
      auto dyn = e.of_type(PT_DYNAMIC);
      if (!k.relocatable)
        {
          EXPECT_TRUE(dyn.empty());
          continue;
        }
      ASSERT_EQ(1u, dyn.size());
      ASSERT_GT(dyn[0].p_memsz, 0u);

      // Linked over the loader's own range, so the loader must move it.
      bool collides = false;
      for (Elf32_Phdr const &ph : e.of_type(PT_LOAD))
        collides |= ph.p_paddr < Loader_end && ph.p_paddr + ph.p_memsz > Loader_base;
      EXPECT_TRUE(collides);

      // Every relocation is one the start-up code applies.
      uint32_t rel = 0, relsz = 0, relent = 0;
      for (uint32_t at = dyn[0].p_paddr; at < dyn[0].p_paddr + dyn[0].p_filesz;
           at += sizeof(Elf32_Dyn))
        {
          auto d = e.at<Elf32_Dyn>(at);
          if (d.d_tag == DT_REL)
            rel = d.d_un.d_ptr;
          else if (d.d_tag == DT_RELSZ)
            relsz = d.d_un.d_val;
          else if (d.d_tag == DT_RELENT)
            relent = d.d_un.d_val;
        }
      ASSERT_NE(0u, rel);
      ASSERT_EQ(sizeof(Elf32_Rel), relent);
      EXPECT_GT(relsz, 0u);
      for (uint32_t at = rel; at < rel + relsz; at += relent)
        {
          auto r = e.at<Elf32_Rel>(at);
          ASSERT_EQ(unsigned(R_ARM_RELATIVE), ELF32_R_TYPE(r.r_info))
              << "relocation at 0x" << std::hex << r.r_offset;
          EXPECT_GE(e.file_offset(r.r_offset, 4), 0) << "relocated word outside the file";
          // The loader fills the records before the start-up code relocates: a relocation
          // there would corrupt what it wrote.
          uint32_t const kip = e.symbols["demo_kip"], kopts = e.symbols["demo_kopts"];
          EXPECT_FALSE(r.r_offset >= kip && r.r_offset < kip + Demo_kip::Page_size);
          EXPECT_FALSE(r.r_offset + 4 > kopts
                       && r.r_offset < kopts + sizeof(Nq_kernel_options::Options));
        }
    }
}

} // namespace
