#include <gtest/gtest.h>

#include <elf.h>
#include <string.h>

#include <string>
#include <vector>

#include "exec.h"

namespace {

// A small ELF-32 little-endian ARM executable, built in memory: valid until a test breaks
// one thing. Headers are written with memcpy, since e_phoff may be anything.
class Elf_file
{
public:
  Elf_file()
  {
    memset(_bytes, 0, sizeof(_bytes));
    Elf32_Ehdr &x = ehdr;
    memcpy(x.e_ident, ELFMAG, SELFMAG);
    x.e_ident[EI_CLASS] = ELFCLASS32;
    x.e_ident[EI_DATA] = ELFDATA2LSB;
    x.e_ident[EI_VERSION] = EV_CURRENT;
    x.e_type = ET_EXEC;
    x.e_machine = EM_ARM;
    x.e_version = EV_CURRENT;
    x.e_entry = 0x81000010;
    x.e_phoff = sizeof(Elf32_Ehdr);
    x.e_ehsize = sizeof(Elf32_Ehdr);
    x.e_phentsize = sizeof(Elf32_Phdr);
    x.e_phnum = 0;
  }

  // Appends a program header whose other fields tell the headers apart.
  void add(Elf32_Word type, Elf32_Word flags)
  {
    unsigned i = ehdr.e_phnum++;
    Elf32_Phdr ph;
    ph.p_type = type;
    ph.p_offset = 0x1000 * (i + 1);
    ph.p_vaddr = 0xc0000000 + 0x10000 * i;
    ph.p_paddr = 0x81000000 + 0x10000 * i;
    ph.p_filesz = 0x100 + i;
    ph.p_memsz = 0x200 + i;
    ph.p_flags = flags;
    ph.p_align = 0x1000 << i;
    phdrs.push_back(ph);
  }

  // The image as the walker sees it, with the headers written where ehdr says; the module
  // ends `size` bytes after its start.
  Elf_handle *handle(unsigned long size = sizeof(_bytes))
  {
    memcpy(_bytes, &ehdr, sizeof(ehdr));
    for (unsigned i = 0; i < phdrs.size(); ++i)
      {
        unsigned long long at = ehdr.e_phoff + 1ULL * i * ehdr.e_phentsize;
        if (at + sizeof(Elf32_Phdr) <= sizeof(_bytes)) // a broken table lies partly outside
          memcpy(_bytes + at, &phdrs[i], sizeof(Elf32_Phdr));
      }
    _handle.mod.start = _bytes;
    _handle.mod.end = _bytes + size;
    _handle.mod.cmdline = "test.elf";
    return &_handle;
  }

  Elf32_Ehdr ehdr;
  std::vector<Elf32_Phdr> phdrs;

private:
  alignas(4096) char _bytes[0x10000];
  Elf_handle _handle;
};

struct Call
{
  Elf_handle *handle;
  unsigned long file_ofs;
  unsigned file_size;
  unsigned long mem_addr, v_addr;
  unsigned mem_size, align;
  exec_sectype_t type;
};

std::vector<Call> calls;
unsigned stop_at; // 1-based number of the call that returns stop_with; 0: none
int stop_with;

int record(Elf_handle *handle, unsigned long file_ofs, unsigned int file_size,
           unsigned long mem_addr, unsigned long v_addr, unsigned int mem_size, unsigned int align,
           exec_sectype_t section_type)
{
  calls.push_back({ handle, file_ofs, file_size, mem_addr, v_addr, mem_size, align, section_type });
  return calls.size() == stop_at ? stop_with : 0;
}

class Exec : public ::testing::Test
{
protected:
  void SetUp() override
  {
    calls.clear();
    stop_at = 0;
    stop_with = 0;
  }

  int walk(unsigned long *entry_out)
  {
    return exec_load_elf(record, elf.handle(), &msg, entry_out);
  }

  Elf_file elf;
  const char *msg = nullptr;
  unsigned long entry = 0xdeadbeef;
};

TEST_F(Exec, ClassifiesEveryHeaderAndSkipsNull)
{
  struct
  {
    Elf32_Word type, flags;
    exec_sectype_t expected; // -1: skipped
  } const table[] = {
    { PT_LOAD, PF_R | PF_W, 0x303 },
    { PT_NULL, PF_R, -1 },
    { PT_LOAD, PF_R | PF_X, 0x305 },
    { PT_LOAD, 0, 0x300 },
    { PT_DYNAMIC, PF_R, 0x10001 },
    { 16, PF_R | PF_W, 0x100003 },
    { 17, PF_R | PF_W | PF_X, 0x110007 },
    { PT_NQ_KIP, PF_R | PF_W, 0x3 },
    { PT_NOTE, PF_R, 0x1 },
    { PT_NQ_STACK, PF_R | PF_W | PF_X, 0x7 },
  };
  for (auto const &row : table)
    elf.add(row.type, row.flags);

  Elf_handle *h = elf.handle();
  EXPECT_EQ(exec_load_elf(record, h, &msg, &entry), 0);
  EXPECT_STREQ(msg, "");
  EXPECT_EQ(entry, 0x81000010u);

  // Every header but the PT_NULL one, in header order, with its own fields.
  unsigned c = 0;
  for (unsigned i = 0; i < sizeof(table) / sizeof(table[0]); ++i)
    {
      if (table[i].expected < 0)
        continue;
      ASSERT_LT(c, calls.size());
      Call const &call = calls[c++];
      Elf32_Phdr const &ph = elf.phdrs[i];
      SCOPED_TRACE("header " + std::to_string(i));
      EXPECT_EQ(call.type, table[i].expected);
      EXPECT_EQ(call.handle, h);
      EXPECT_EQ(call.file_ofs, ph.p_offset);
      EXPECT_EQ(call.file_size, ph.p_filesz);
      EXPECT_EQ(call.mem_addr, ph.p_paddr);
      EXPECT_EQ(call.v_addr, ph.p_vaddr);
      EXPECT_EQ(call.mem_size, ph.p_memsz);
      EXPECT_EQ(call.align, ph.p_align);
    }
  EXPECT_EQ(calls.size(), c);
}

TEST_F(Exec, RejectsWhatIsNotAnArmElf32LittleEndianFile)
{
  struct
  {
    const char *fault;
    void (*breaks)(Elf32_Ehdr &);
    const char *message;
  } const table[] = {
    { "NotElfFirstByte", [](Elf32_Ehdr &x) { x.e_ident[EI_MAG0] = 0x7e; }, "no ELF executable" },
    { "NotElfLastMagicByte", [](Elf32_Ehdr &x) { x.e_ident[EI_MAG3] = 'f'; }, "no ELF executable" },
    { "BigEndianElf", [](Elf32_Ehdr &x) { x.e_ident[EI_DATA] = ELFDATA2MSB; },
      "wrong ELF architecture" },
    { "Elf64", [](Elf32_Ehdr &x) { x.e_ident[EI_CLASS] = ELFCLASS64; }, "wrong ELF architecture" },
    { "X86Elf", [](Elf32_Ehdr &x) { x.e_machine = EM_386; }, "wrong ELF architecture" },
  };
  for (auto const &row : table)
    {
      SCOPED_TRACE(row.fault);
      SetUp();
      Elf_file bad;
      bad.add(PT_LOAD, PF_R);
      row.breaks(bad.ehdr);
      msg = nullptr;
      entry = 0xdeadbeef;
      EXPECT_EQ(exec_load_elf(record, bad.handle(), &msg, &entry), -1);
      EXPECT_STREQ(msg, row.message);
      EXPECT_TRUE(calls.empty());
      EXPECT_EQ(entry, 0xdeadbeefu) << "entry stored for a rejected image";
    }
}

TEST_F(Exec, NoProgramHeadersStillStoresEntry)
{
  EXPECT_EQ(walk(&entry), 0);
  EXPECT_STREQ(msg, "");
  EXPECT_EQ(entry, 0x81000010u);
  EXPECT_TRUE(calls.empty());
}

TEST_F(Exec, EntryMayBeNull)
{
  elf.add(PT_LOAD, PF_R);
  EXPECT_EQ(walk(nullptr), 0);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Exec, LargerPhentsizeAtMisalignedOffsetIsHonoured)
{
  // Headers 48 bytes apart from an odd offset, with a PT_LOAD type word at the start of each
  // 16-byte gap, where a walker stepping by 32 would look.
  elf.ehdr.e_phoff = 0x35;
  elf.ehdr.e_phentsize = 48;
  elf.add(PT_LOAD, PF_R | PF_X);
  elf.add(PT_DYNAMIC, PF_R);
  elf.add(17, PF_R | PF_W);
  Elf_handle *h = elf.handle();
  char *bytes = const_cast<char *>(h->mod.start);
  Elf32_Word const decoy[4] = { PT_LOAD, 0, 0, 0 };
  for (unsigned i = 0; i < 3; ++i)
    memcpy(bytes + 0x35 + i * 48 + 32, decoy, sizeof(decoy));

  EXPECT_EQ(exec_load_elf(record, h, &msg, &entry), 0);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].type, 0x305);
  EXPECT_EQ(calls[1].type, 0x10001);
  EXPECT_EQ(calls[2].type, 0x110003);
  EXPECT_EQ(calls[2].mem_addr, elf.phdrs[2].p_paddr);
  EXPECT_EQ(calls[2].align, elf.phdrs[2].p_align);
}

TEST_F(Exec, HandlerResultStopsTheWalk)
{
  for (unsigned i = 0; i < 5; ++i)
    elf.add(PT_LOAD, PF_R);
  stop_at = 3;
  for (int value : { 1, -7 })
    {
      calls.clear();
      stop_with = value;
      msg = nullptr;
      entry = 0;
      EXPECT_EQ(walk(&entry), value);
      EXPECT_STREQ(msg, "");
      EXPECT_EQ(calls.size(), 3u) << "headers visited after the handler stopped the walk";
      EXPECT_EQ(entry, 0x81000010u);
    }
}

// Nothing the walker reads or a handler copies may lie beyond the module's end; a file that
// names such bytes is refused before any handler runs.
TEST_F(Exec, RejectsFilesThatNameBytesBeyondTheModulesEnd)
{
  struct
  {
    char const *what;
    void (*spoil)(Elf_file &);
    unsigned long size;
    char const *msg; // null: accepted
  } const cases[] = {
    { "file ends inside its header", [](Elf_file &) {}, 40, "ELF header beyond the module's end" },
    // The machine's high byte is the first one missing; what is missing reads as 0, so the
    // file is still an ARM one that ends too early.
    { "file ends inside e_machine", [](Elf_file &) {}, 19, "ELF header beyond the module's end" },
    { "header table past the end", [](Elf_file &f) { f.ehdr.e_phoff = 0x10000 - 40; }, 0x10000,
      "program headers beyond the module's end" },
    { "header count past the end", [](Elf_file &f) { f.ehdr.e_phnum = 0xffff; }, 0x10000,
      "program headers beyond the module's end" },
    { "header offset wrapping round", [](Elf_file &f) { f.ehdr.e_phoff = 0xfffffff0; }, 0x10000,
      "program headers beyond the module's end" },
    { "segment bytes past the end", [](Elf_file &f) { f.phdrs[1].p_offset = 0xff80; }, 0x10000,
      "segment file bytes beyond the module's end" },
    { "segment bytes wrapping round",
      [](Elf_file &f) {
        f.phdrs[1].p_offset = 0x1000;
        f.phdrs[1].p_filesz = f.phdrs[1].p_memsz = 0xfffff800;
      },
      0x10000, "segment file bytes beyond the module's end" },
    { "truncated file", [](Elf_file &) {}, 0x2100, "segment file bytes beyond the module's end" },
    // What no handler copies stays unchecked, as before.
    { "non-loadable header's bytes", [](Elf_file &f) { f.phdrs[0].p_offset = 0xfffff000; }, 0x10000,
      nullptr },
    { "segment without memory",
      [](Elf_file &f) { f.phdrs[1].p_memsz = 0, f.phdrs[1].p_filesz = ~0u; }, 0x10000, nullptr },
    { "file bytes beyond the memory size", [](Elf_file &f) { f.phdrs[1].p_filesz = 0x100000; },
      0x10000, nullptr },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      Elf_file f;
      f.add(PT_NOTE, PF_R);
      f.add(PT_LOAD, PF_R | PF_X); // bytes at 0x2000-0x2100
      c.spoil(f);
      calls.clear();
      msg = nullptr;
      int const r = exec_load_elf(record, f.handle(c.size), &msg, &entry);
      if (c.msg)
        {
          EXPECT_EQ(r, -1);
          EXPECT_STREQ(msg, c.msg);
          EXPECT_TRUE(calls.empty()) << "a handler ran for a refused file";
        }
      else
        {
          EXPECT_EQ(r, 0) << msg;
          EXPECT_EQ(calls.size(), 2u);
        }
    }
}

// memcpy_aligned: bytes up to size copied, nothing behind touched.
TEST_F(Exec, MemcpyAlignedCopiesExactlySizeBytes)
{
  for (size_t size : { 0u, 7u, 8u, 64u, 71u, 80u, 127u, 136u })
    {
      SCOPED_TRACE("size " + std::to_string(size));
      alignas(8) unsigned char src[256], dst[256];
      for (unsigned i = 0; i < sizeof(src); ++i)
        src[i] = i * 7 + 1;
      memset(dst, 0xee, sizeof(dst));

      memcpy_aligned(dst, src, size);

      EXPECT_EQ(memcmp(dst, src, size), 0);
      for (size_t i = size; i < sizeof(dst); ++i)
        ASSERT_EQ(dst[i], 0xee) << "byte " << i << " written";
    }
}

} // namespace
