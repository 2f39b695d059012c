#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "console_run.h"
#include "elf_builder.h"
#include "formatted.h"
#include "host_ram.h"
#include "kernel_records.h"
#include "kip.h"
#include "koptions.h"
#include "memory_map.h"

using Host::Elf_builder;
using Test_console::fatal;
using Test_console::printed;
using Test_console::reboot_lines;

namespace {

constexpr unsigned long File_at = 0x88000000;
constexpr char Not_found[] = "could not find kernel info page, maybe your kernel is too old\n";

void put_word(unsigned long addr, uint32_t w)
{
  memcpy(reinterpret_cast<void *>(addr), &w, sizeof(w));
}

// An options record at any address, written byte by byte as the kernel image holds it.
void put_options(unsigned long addr, uint32_t magic = Nq_kernel_options::Magic,
                 uint32_t version = Nq_kernel_options::Version_current)
{
  put_word(addr, magic);
  put_word(addr + 4, version);
}

class Kernel_records : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Host::ram_window();
    Host::clear_ram_window();
    regions.init(__regs, "regions");
  }

  // A kernel's ELF file with a loadable segment and, if asked, its two record headers, all
  // linked `virt` above their physical addresses.
  Boot_modules::Module kernel(Elf32_Addr kip_at, Elf32_Addr kopts_at, Elf32_Addr virt = 0)
  {
    Elf_builder elf(0x80100000);
    elf.link_virtual(virt);
    elf.add_load(0x80100000, 0x100, 0x10000);
    if (kopts_at)
      elf.add(17, kopts_at, 0, sizeof(Nq_kernel_options::Options), PF_R | PF_W);
    if (kip_at)
      elf.add(16, kip_at, 0, 0x1000, PF_R | PF_W);
    return elf.place(File_at, "kernel.elf");
  }

  // The kernel's loadable segment as the region step records it, moved by `offset`.
  static void loaded(unsigned long offset)
  {
    regions.add(Region::start_size(0x80100000 + offset, 0x10000, "kernel.elf", Region::Kernel));
  }

  nq_kernel_info_t *kip_of(Boot_modules::Module const &m, unsigned long offset, std::string *out)
  {
    nq_kernel_info_t *k = nullptr;
    *out = printed([&] { k = find_kip(m, offset); });
    return k;
  }

  // The page's version strings at 0x80102000: the kernel's version text, feature names, an
  // empty string, and whatever lies behind it.
  static constexpr unsigned Strings_at = 0x20; // in units of 16 bytes

  // The page inside the loaded kernel, as find_kip leaves it.
  nq_kernel_info_t *page_with_strings()
  {
    regions.init(__regs, "regions");
    loaded(0);
    nq_kernel_info_t *kip = reinterpret_cast<nq_kernel_info_t *>(0x80102000);
    kip->offset_version_strings = Strings_at;
    std::string a = area(strings());
    memcpy(reinterpret_cast<char *>(kip) + Strings_at * 16, a.data(), a.size());
    return kip;
  }

  // The version text looks like a placeholder and must stay as it is; so must a word without
  // "=" and a placeholder behind the end of the list.
  static std::vector<std::string> strings(std::string const &patched = "        ")
  {
    return { "utest_opts=version 1.0", "arm:hyp", "utest_opts=" + patched, "utest_opts",
             "utest_opts=" + patched,  "",        "utest_opts=        " };
  }

  static std::string area(std::vector<std::string> const &s)
  {
    std::string a;
    for (auto const &x : s)
      a += x + '\0';
    return a;
  }

  static std::string strings_of(nq_kernel_info_t const *kip)
  {
    return std::string(reinterpret_cast<char const *>(kip) + Strings_at * 16,
                       area(strings()).size());
  }
};

unsigned long addr(void const *p)
{
  return reinterpret_cast<unsigned long>(p);
}

// ---- kernel info page -----------------------------------------------------------------------

// The header's physical address counts, wherever the kernel is linked to run.
TEST_F(Kernel_records, InfoPageThroughItsProgramHeaderMovesWithTheKernel)
{
  struct Case
  {
    unsigned long offset;
    Elf32_Addr virt; // p_vaddr - p_paddr
    unsigned long at;
    char const *line;
  } const cases[] = {
    { 0, 0, 0x80102000, "  found kernel info page (via ELF) at 80102000\n" },
    { 0x100000, 0, 0x80202000, "  found kernel info page (via ELF) at 80202000\n" },
    { 0xfff00000, 0, 0x80002000, "  found kernel info page (via ELF) at 80002000\n" },
    { 0, 0x40000000, 0x80102000, "  found kernel info page (via ELF) at 80102000\n" },
    { 0x100000, 0x80000000, 0x80202000, "  found kernel info page (via ELF) at 80202000\n" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.line);
      SetUp();
      loaded(c.offset);
      // The options header comes first: only the page's kind counts.
      Boot_modules::Module m = kernel(0x80102000, 0x80103000, c.virt);
      std::string out;
      EXPECT_EQ(addr(kip_of(m, c.offset, &out)), c.at);
      EXPECT_EQ(out, std::string("  find kernel info page...\n") + c.line);
    }
}

TEST_F(Kernel_records, InfoPageWithoutHeaderIsFoundByItsMagicAtAPageOfAKernelRange)
{
  // Decoys: a page of sigma0, the magic off a page boundary, and a page start below the
  // range's first address.
  regions.add(Region(0x80100000, 0x80100fff, "sigma0", Region::Sigma0));
  regions.add(Region(0x80200000, 0x80203fff, "kernel.elf", Region::Kernel));
  regions.add(Region(0x80300800, 0x80305fff, "kernel.elf", Region::Kernel));
  put_word(0x80100000, NQ_KERNEL_INFO_MAGIC);
  put_word(0x80201004, NQ_KERNEL_INFO_MAGIC);
  put_word(0x80300000, NQ_KERNEL_INFO_MAGIC);
  put_word(0x80303000, NQ_KERNEL_INFO_MAGIC);

  Elf_builder junk;
  junk.ehdr.e_ident[EI_MAG0] = 0;
  struct Case
  {
    char const *what;
    Boot_modules::Module m;
  } const cases[] = {
    { "no type-16 header", kernel(0, 0x80103000) },
    { "no ELF file", junk.place(File_at + 0x100000, "kernel.elf") },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      std::string out;
      EXPECT_EQ(addr(kip_of(c.m, 0x100000, &out)), 0x80303000u)
          << "the offset counts only for the header";
      EXPECT_EQ(out, "  find kernel info page...\n  found kernel info page at 80303000\n");
    }
}

// The page is read and written by words: off a word boundary, with the MMU off, the first
// access would fault before any message could say why.
TEST_F(Kernel_records, InfoPageOffAWordBoundaryIsFatal)
{
  for (Elf32_Addr kip_at : { 0x80102001u, 0x80102002u, 0x80102003u })
    {
      SCOPED_TRACE(kip_at);
      SetUp();
      loaded(0);
      std::string const line = Host::formatted(
          "  find kernel info page...\n  found kernel info page (via ELF) at %lx\n"
          "Kernel (kernel.elf): info page at %lx not word-aligned\n",
          static_cast<unsigned long>(kip_at), static_cast<unsigned long>(kip_at));
      Boot_modules::Module m = kernel(kip_at, 0);
      EXPECT_EQ(fatal([&] { find_kip(m, 0); }), line + reboot_lines);
    }
}

// A page found by its magic must hold its fixed part inside the range it was found in, as
// one named by the header must.
TEST_F(Kernel_records, ScannedPageReachingPastTheKernelIsFatal)
{
  regions.add(Region(0x80200000, 0x802000ff, "kernel.elf", Region::Kernel));
  put_word(0x80200000, NQ_KERNEL_INFO_MAGIC);
  EXPECT_EQ(fatal([&] { find_kip(kernel(0, 0), 0); }),
            "  find kernel info page...\n  found kernel info page at 80200000\n"
            "Kernel (kernel.elf): info page at 80200000 outside its loaded segments\n"
                + reboot_lines);
}

TEST_F(Kernel_records, NoInfoPageIsFatal)
{
  struct Case
  {
    char const *what;
    unsigned long long first, last;
    unsigned long magic_at;
  } const cases[] = {
    { "no magic in the range", 0x80200000, 0x80203fff, 0x80204000 },
    { "magic on the page the range's last byte starts", 0x80200000, 0x80201000, 0x80201000 },
    { "range above 4 GiB over RAM's low 32 bits", 0x180000000, 0x18000ffff, 0x80000000 },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      SetUp();
      regions.add(Region(c.first, c.last, "kernel.elf", Region::Kernel));
      put_word(c.magic_at, NQ_KERNEL_INFO_MAGIC);
      Boot_modules::Module m = kernel(0, 0);
      EXPECT_EQ(fatal([&] { find_kip(m, 0); }),
                "  find kernel info page...\n" + std::string(Not_found) + reboot_lines);
    }
}

TEST_F(Kernel_records, ScanOfARangeReachingPast4GiBStopsBelowIt)
{
  // The range's last address truncated to 32 bits would end the scan before it started.
  regions.add(Region(0x9fffe000, 0x100000fffULL, "kernel.elf", Region::Kernel));
  put_word(0x9ffff000, NQ_KERNEL_INFO_MAGIC);
  std::string out;
  EXPECT_EQ(addr(kip_of(kernel(0, 0), 0, &out)), 0x9ffff000u);
  EXPECT_EQ(out, "  find kernel info page...\n  found kernel info page at 9ffff000\n");
}

// ---- kernel options record ------------------------------------------------------------------

TEST_F(Kernel_records, OptionsRecordThroughItsProgramHeaderAtAnyAddress)
{
  struct Case
  {
    unsigned long offset;
    Elf32_Addr virt; // p_vaddr - p_paddr
    unsigned long at;
  } const cases[] = {
    { 0, 0, 0x80104003 },
    { 0x100000, 0, 0x80204003 },
    { 0, 0x40000000, 0x80104003 },
    { 0x100000, 0x80000000, 0x80204003 },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.at);
      SetUp();
      put_options(c.at);
      // A record behind the page must not be taken instead.
      put_options(0x80103000, 0);
      loaded(c.offset);
      Boot_modules::Module m = kernel(0x80102000, 0x80104003, c.virt);
      Nq_kernel_options::Options *o = nullptr;
      std::string out = printed(
          [&] { o = find_kopts(m, reinterpret_cast<void *>(0x80102000 + c.offset), c.offset); });
      EXPECT_EQ(addr(o), c.at);
      std::string const line = Host::formatted("  found kernel options (via ELF) at %lx\n", c.at);
      EXPECT_EQ(out, line);
    }
}

TEST_F(Kernel_records, OptionsRecordWithoutHeaderIsOnThePageBehindTheFixedPart)
{
  struct Case
  {
    unsigned long kip, at;
  } const cases[] = {
    { 0x80102000, 0x80103000 },
    { 0x80102ea8, 0x80103000 }, // the fixed part ends on the page boundary
    { 0x80102ea9, 0x80104000 },
    { 0x80102f00, 0x80104000 },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.kip);
      SetUp();
      put_options(c.at);
      loaded(0);
      Boot_modules::Module m = kernel(0x80102000, 0);
      Nq_kernel_options::Options *o = nullptr;
      std::string out
          = printed([&] { o = find_kopts(m, reinterpret_cast<void *>(c.kip), 0x100000); });
      EXPECT_EQ(addr(o), c.at);
      EXPECT_EQ(out, "  assuming kernel options directly following the KIP.\n");
    }
}

TEST_F(Kernel_records, OptionsRecordWithWrongMagicOrVersionIsFatal)
{
  struct Case
  {
    char const *what;
    Elf32_Addr header_at; // 0: found behind the page
    uint32_t magic, version;
    char const *out;
  } const cases[] = {
    { "no record behind the page", 0, 0, 0,
      "  assuming kernel options directly following the KIP.\n"
      "Could not find kernel options page\n" },
    { "magic of another kind", 0x80104001, 0x4e714b44, 3,
      "  found kernel options (via ELF) at 80104001\nCould not find kernel options page\n" },
    { "byte-swapped magic", 0x80104001, 0x434b714e, 3,
      "  found kernel options (via ELF) at 80104001\nCould not find kernel options page\n" },
    { "older version", 0x80104001, Nq_kernel_options::Magic, 2,
      "  found kernel options (via ELF) at 80104001\n"
      "Cannot boot kernel with incompatible options version: 2, need 3\n" },
    { "version all ones", 0, Nq_kernel_options::Magic, 0xffffffff,
      "  assuming kernel options directly following the KIP.\n"
      "Cannot boot kernel with incompatible options version: 4294967295, need 3\n" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      SetUp();
      put_options(c.header_at ? c.header_at : 0x80103000, c.magic, c.version);
      loaded(0);
      Boot_modules::Module m = kernel(0x80102000, c.header_at);
      EXPECT_EQ(fatal([&] { find_kopts(m, reinterpret_cast<void *>(0x80102000), 0); }),
                c.out + reboot_lines);
    }
}

// The loader writes both records; one that lies outside the kernel's loaded segments would
// be written over RAM the kernel does not own, or over no RAM at all.
TEST_F(Kernel_records, RecordOutsideTheKernelsSegmentsIsFatal)
{
  struct Case
  {
    char const *what;
    Elf32_Addr kip_at, kopts_at;
    bool options; // the options search fails, not the page's
    char const *out;
  } const cases[] = {
    { "page header outside RAM", 0x00001000, 0, false,
      "  find kernel info page...\n  found kernel info page (via ELF) at 1000\n"
      "Kernel (kernel.elf): info page at 1000 outside its loaded segments\n" },
    { "page reaching past the segment", 0x8010ff00, 0, false,
      "  find kernel info page...\n  found kernel info page (via ELF) at 8010ff00\n"
      "Kernel (kernel.elf): info page at 8010ff00 outside its loaded segments\n" },
    // For the options record the detail comes before the verdict of a record not found.
    { "options header on the loader", 0x80102000, 0x81000000, true,
      "  found kernel options (via ELF) at 81000000\n"
      "Kernel (kernel.elf): options record at 81000000 outside its loaded segments\n"
      "Could not find kernel options page\n" },
    { "options behind a page at the segment's end", 0x8010f000, 0, true,
      "  assuming kernel options directly following the KIP.\n"
      "Kernel (kernel.elf): options record at 80110000 outside its loaded segments\n"
      "Could not find kernel options page\n" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      SetUp();
      loaded(0);
      put_options(0x80110000);
      put_options(0x81000000);
      Boot_modules::Module m = kernel(c.kip_at, c.kopts_at);
      std::string out = fatal([&] {
        if (c.options)
          find_kopts(m, reinterpret_cast<void *>(c.kip_at), 0);
        else
          find_kip(m, 0);
      });
      EXPECT_EQ(out, c.out + reboot_lines);
    }
}

// ---- test-option placeholder ----------------------------------------------------------------

TEST_F(Kernel_records, UtestOptsShortValueKeepsThePlaceholdersBlanks)
{
  struct Case
  {
    char const *cmdline, *patched;
  } const cases[] = {
    { "kernel.elf -utest_opts=abc def", "abc     " },
    { "kernel.elf -utest_opts=ab\tc", "ab      " },
    { "-utest_opts=abcdefgh", "abcdefgh" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.cmdline);
      nq_kernel_info_t *kip = page_with_strings();
      EXPECT_EQ(printed([&] { search_and_setup_utest_feature(c.cmdline, kip); }), "");
      EXPECT_EQ(strings_of(kip), area(strings(c.patched)));
    }
}

TEST_F(Kernel_records, UtestOptsLongValueIsTruncatedWithAWarningPerPlaceholder)
{
  nq_kernel_info_t *kip = page_with_strings();
  std::string out
      = printed([&] { search_and_setup_utest_feature("kernel.elf -utest_opts=abcdefghij", kip); });
  std::string const warning
      = "Warning: -utest_opts= argument too long for feature placeholder. Truncated to fit.\n";
  EXPECT_EQ(out, warning + warning);
  EXPECT_EQ(strings_of(kip), area(strings("abcdefgh")));
}

// The strings are read and patched only inside the kernel's loaded range that holds the
// page; strings without their end there would lead the patch on through memory the kernel
// does not own.
TEST_F(Kernel_records, UtestStringsRunningPastTheKernelAreFatal)
{
  struct Case
  {
    char const *what;
    unsigned long kip;
    bool feature_strings; // NULs every 20 bytes, else one version text up to the end
  } const cases[] = {
    { "no empty string before the range's end", 0x8010f000, true },
    { "the version text itself runs past it", 0x8010fc00, false },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      SetUp();
      loaded(0); // up to 0x8010ffff; the zeros behind it would end the strings
      nq_kernel_info_t *kip = reinterpret_cast<nq_kernel_info_t *>(c.kip);
      kip->offset_version_strings = Strings_at;
      char *const first = reinterpret_cast<char *>(c.kip) + Strings_at * 16;
      char *const end = reinterpret_cast<char *>(0x80110000);
      memset(first, 'a', end - first);
      if (c.feature_strings)
        for (char *p = first + 19; p < end; p += 20)
          *p = 0;
      EXPECT_EQ(fatal([&] { search_and_setup_utest_feature("k -utest_opts=x", kip); }),
                "Kernel info page: its feature strings run past the kernel's loaded segments\n"
                    + reboot_lines);
    }
}

TEST_F(Kernel_records, WithoutUtestOptsNoStringChanges)
{
  for (char const *cmdline : { "kernel.elf", "kernel.elf x-utest_opts=abc",
                               "kernel.elf -utest_opts=", "", static_cast<char const *>(nullptr) })
    {
      SCOPED_TRACE(cmdline ? cmdline : "(null)");
      nq_kernel_info_t *kip = page_with_strings();
      EXPECT_EQ(printed([&] { search_and_setup_utest_feature(cmdline, kip); }), "");
      EXPECT_EQ(strings_of(kip), area(strings()));
    }
}

} // namespace
