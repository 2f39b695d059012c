// Images made by the image tool, placed in the board's RAM window where the firmware would put
// them, run through the loader's module steps: the start-up step on the module table, the
// module set, relocation and the module information record.

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boot_modules.h"
#include "console_run.h"
#include "example_system.h"
#include "formatted.h"
#include "host_files.h"
#include "host_link.h"
#include "host_platform.h"
#include "host_ram.h"
#include "mbi.h"
#include "memory.h"
#include "memory_map.h"

namespace {

using namespace Host;
using Test_console::fatal;
using Test_console::printed;

enum : unsigned long
{
  MiB = 1UL << 20,
  // The address the example image is linked to run at, checked against the stored start_of_binary
  // in RebasesToWhereTheImageRuns. Placing an image here makes the rebasing distance 0.
  Link_address = 0x81000000,
};

// The tests use board addresses directly as pointers of the test process, so an address is only
// good for access where the RAM window is mapped. Tests that merely need a target value pass
// others too, such as 0x70000000.
char *at(unsigned long addr)
{
  return reinterpret_cast<char *>(addr);
}

// Rounds up to the next 4096-byte boundary and leaves an aligned value as it is: module 0's size
// 0x8149C becomes 0x82000, which is where module 1 lands in Example_targets.
unsigned long page_up(unsigned long v)
{
  return (v + 4095) & ~4095UL;
}

// Builds an image from `manifest` (written as sys/demo.manifest) with the stand-in loader.
Bytes build_image(std::string const &manifest_text,
                  std::vector<std::pair<std::string, Bytes>> files)
{
  // The image is read back into memory before this directory goes out of scope. Only sys and
  // sys/bin are created, so the names in `files` have to lie directly in one of these two.
  Temp_dir tmp;
  std::string const sys = tmp.path() + "/sys";
  mkdir(sys.c_str(), 0755);
  mkdir((sys + "/bin").c_str(), 0755);
  for (auto const &f : files)
    write_bytes(sys + "/" + f.first, f.second);
  write_text(sys + "/demo.manifest", manifest_text);
  Outcome r = run({ mkbootimage_tool(), "build", "-o", tmp.path() + "/demo.img", "--loader",
                    standin_loader(), sys + "/demo.manifest" });
  // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and this function
  // has to return the bytes. A failed build is reported here and the caller carries on with
  // whatever could be read.
  EXPECT_EQ(r.status, 0) << r.err;
  return read_bytes(tmp.path() + "/demo.img");
}

// The example system's image and the contents of its modules.
struct Example
{
  // The image exactly as the tool wrote it, with relative offsets in its table. Tests spoil the
  // copy in the RAM window or the global record, so this one stays the reference for stored
  // values.
  Bytes image;
  // In table order: expect_contents compares files[i] with the module that record i describes.
  std::vector<Bytes> files;
};

Example const &example()
{
  // Built on the first call and kept for the rest of the process, so the image tool runs once for
  // the example however many tests use it.
  static Example e = [] {
    Example x;
    Temp_dir tmp;
    std::string const sys = tmp.path() + "/sys";
    mkdir(sys.c_str(), 0755);
    mkdir((sys + "/bin").c_str(), 0755);
    x.files = write_example_system(sys);
    Outcome r = run({ mkbootimage_tool(), "build", "-o", tmp.path() + "/demo.img", "--loader",
                      standin_loader(), sys + "/demo.manifest" });
    EXPECT_EQ(r.status, 0) << r.err;
    x.image = read_bytes(tmp.path() + "/demo.img");
    return x;
  }();
  return e;
}

// Where the image tool put the image information record: the one copy of its magic.
size_t record_offset(Bytes const &img)
{
  // The result is an offset from the image's first byte, good for the bytes in memory as well as
  // for the image placed at a run address. If the magic is not found, the failure is recorded and
  // the offset equals the image's size.
  auto i = std::search(img.begin(), img.end(), Image_info_magic,
                       Image_info_magic + sizeof(Image_info_magic));
  EXPECT_NE(i, img.end());
  return i - img.begin();
}

class Module_steps : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // A fatal failure in SetUp makes gtest skip the test body, so a missing loader gives this one
    // message and not a string of follow-up errors.
    ASSERT_TRUE(exists(standin_loader())) << "build the board first";
    ASSERT_FALSE(example().image.empty());
  }

  // The image at `run`, as the firmware leaves it, with the loader's record taken from it.
  void place(Bytes const &img, unsigned long run = Link_address)
  {
    clear_ram_window();
    memcpy(at(run), img.data(), img.size());
    memcpy(&image_info, at(run) + record_offset(img), sizeof(Image_info));
    link().image_start = run;
    link().image_end = run + record_offset(img); // only the probe reads it
    link().module_data_end = run + img.size();
    modinfo_max_payload_addr = 0;
    _run = run;

    ram.init(__ram, "RAM", Region_list::No_limit, mem_end);
    ram.add(Region::start_size(ram_base(), Ram_size, ".ram", Region::Ram));
    regions.init(__regs, "regions");
  }

  // The example image at `run`, through the start-up step.
  void start(unsigned long run = Link_address)
  {
    place(example().image, run);
    init_modules_infos();
  }

  // The record of module `i` as the image tool wrote it (relative addressing).
  Mod_info stored_record(unsigned i) const
  {
    Image_info const *r = reinterpret_cast<Image_info const *>(example().image.data()
                                                               + record_offset(example().image));
    Mod_info m;
    // The records follow the header directly, and module_header counts from the image's first
    // byte. Reading from the untouched image gives the offsets as stored even after the start-up
    // step has rewritten the copy in RAM.
    memcpy(&m, example().image.data() + r->module_header + sizeof(Mod_header) + i * sizeof(m),
           sizeof(m));
    return m;
  }

  // An address only after the start-up step; before it the field still holds an offset from the
  // record itself.
  unsigned long module_start(unsigned i) const { return module_infos[i].start; }

  // The bytes of module `i` are where its record says, unchanged.
  void expect_contents(unsigned i) const
  {
    Bytes const &f = example().files[i];
    // The size is settled first, since the comparison below reads that many bytes from the
    // expected contents. A mismatch leaves just this helper; the calling test goes on.
    ASSERT_EQ(module_infos[i].size, f.size());
    EXPECT_EQ(memcmp(at(module_start(i)), f.data(), f.size()), 0) << "module " << i;
  }

  // Fills [from, to) with a pattern, so zero fill shows.
  static void scribble(unsigned long from, unsigned long to) { memset(at(from), 0xaa, to - from); }

  Test_platform plat;
  // Declared behind plat because it refers to it: members are destroyed in reverse order, so
  // chosen goes first and never outlives the platform it points to.
  Chosen_platform chosen{ &plat };
  // Where the latest place() put the image. Tests add image_info.module_header to it to find the
  // table before mod_header is set.
  unsigned long _run = 0;
};

// ---- The start-up step on the module table ------------------------------------------------

TEST_F(Module_steps, RebasesToWhereTheImageRuns)
{
  Image_info const stored = [&] {
    Image_info r;
    memcpy(&r, example().image.data() + record_offset(example().image), sizeof(r));
    return r;
  }();
  ASSERT_EQ(stored.start_of_binary, Link_address);
  // An end of 0 means an image without an end slot, which the step leaves at 0. The comparison at
  // the second distance, which expects the stored value plus 0x100000, would then fail for the
  // wrong reason.
  ASSERT_NE(stored.bin_addr_end_bin, 0u);

  // At distance 0 a missing rebase would go unnoticed, and at 1 MiB it shows: start_of_binary has
  // to go from 0x81000000 to 0x81100000.
  for (unsigned long delta : { 0UL, 0x100000UL })
    {
      SCOPED_TRACE(delta);
      start(Link_address + delta);
      EXPECT_EQ(image_info.start_of_binary, stored.start_of_binary + delta);
      EXPECT_EQ(image_info.end_of_binary, stored.end_of_binary + delta);
      EXPECT_EQ(image_info.module_data_start, stored.module_data_start + delta);
      EXPECT_EQ(image_info.bin_addr_end_bin, stored.bin_addr_end_bin + delta);
      EXPECT_EQ(image_info.attrs, stored.attrs) << "an offset, not rebased";
      EXPECT_EQ(reinterpret_cast<unsigned long>(mod_header), _run + stored.module_header);
      EXPECT_EQ(module_infos, reinterpret_cast<Mod_info *>(mod_header + 1));
    }
}

TEST_F(Module_steps, TurnsTheTableIntoAbsoluteAddresses)
{
  start();
  EXPECT_EQ(mod_header->flags, 0x10u) << "direct addressing";
  EXPECT_STREQ(mod_info_mbi_cmdline(mod_header), Example_cmdline);
  // Fatal on a mismatch, because the loop below indexes the table by the expected count.
  ASSERT_EQ(mod_end_iter() - module_infos, long(Num_example));
  unsigned long long last_string_end = 0;
  for (unsigned i = 0; i < Num_example; ++i)
    {
      SCOPED_TRACE(i);
      Mod_info const &m = module_infos[i];
      Mod_info const s = stored_record(i);
      // Each offset counts from the record that holds it, not from the header or the image, so the
      // base differs from record to record.
      unsigned long const record = reinterpret_cast<unsigned long>(&m);
      // The kind sits in the low three bits beside the addressing bit 0x10: the kernel's record,
      // kind 1, reads 0x11 after the step.
      EXPECT_EQ(m.flags, 0x10 | Example_modules[i].kind) << "direct addressing, the kind";
      EXPECT_EQ(m.start, record + s.start);
      EXPECT_EQ(m.name, record + s.name);
      EXPECT_EQ(m.size, s.size);
      EXPECT_EQ(m.size_uncompressed, s.size_uncompressed);
      EXPECT_EQ(m.attrs, s.attrs);
      EXPECT_STREQ(at(m.name), Example_modules[i].name().c_str());
      EXPECT_STREQ(at(m.cmdline), Example_modules[i].cmdline().c_str());
      EXPECT_EQ(strlen(at(m.md5sum_compr)), 32u);
      expect_contents(i);
      // A digest is 32 characters and a NUL, so 33 is one past the string. After the loop the
      // value belongs to the last module, whose uncompressed digest is expected to be the highest
      // string in the image.
      last_string_end = m.md5sum_uncompr + 33;
    }
  EXPECT_EQ(modinfo_max_payload_addr, last_string_end) << "the last module's last digest";
}

TEST_F(Module_steps, SecondRunChangesNothing)
{
  start();
  Mod_info const first = module_infos[3];
  // The direct addressing bit set by the first run has to stop the second one. Without that test
  // each base would be added again and start would be off by the record's own address.
  init_modules_infos();
  EXPECT_EQ(memcmp(&module_infos[3], &first, sizeof(first)), 0);
}

TEST_F(Module_steps, HeaderAndRecordsAreJudgedByTheirOwnBit)
{
  // Only placed, not started: the table must still be relative so that the header and one record
  // can be translated by hand.
  place(example().image);
  // A header already in direct addressing, and record 2 as well; the others stay relative.
  Mod_header *hdr = reinterpret_cast<Mod_header *>(_run + image_info.module_header);
  Mod_info *recs = reinterpret_cast<Mod_info *>(hdr + 1);
  // The header's offsets count from the header, unlike those of the records. The flag is set
  // together with the two sums, since the bit states how the fields are to be read.
  hdr->mbi_cmdline += reinterpret_cast<unsigned long>(hdr);
  hdr->mods += reinterpret_cast<unsigned long>(hdr);
  hdr->flags |= 0x10; // direct addressing
  Mod_info const direct = [&] {
    Mod_info m = recs[2];
    // The base is the record's place in the table, not the address of the local copy m, which is
    // only edited here and stored back afterwards.
    unsigned long const base = reinterpret_cast<unsigned long>(&recs[2]);
    m.flags |= 0x10;
    m.start += base;
    m.name += base;
    m.cmdline += base;
    m.md5sum_compr += base;
    m.md5sum_uncompr += base;
    return m;
  }();
  recs[2] = direct;

  init_modules_infos();
  EXPECT_STREQ(mod_info_mbi_cmdline(mod_header), Example_cmdline);
  EXPECT_EQ(module_infos, recs);
  EXPECT_EQ(memcmp(&module_infos[2], &direct, sizeof(direct)), 0) << "left untouched";
  // Record 3 was still relative and has to be translated although the header and record 2 in front
  // of it already say direct.
  EXPECT_EQ(module_infos[3].start,
            reinterpret_cast<unsigned long>(&recs[3]) + stored_record(3).start);
}

// Without an end slot (bin_addr_end_bin 0) the entry code's slot still holds the loader's
// own end as linked; the payload's end is the zImage header's end word, taken relative to the
// header's start word wherever the image runs.
TEST_F(Module_steps, ImageWithoutEndSlotTakesItsEndFromTheZimageHeader)
{
  for (unsigned long run : { 0UL + Link_address, Link_address + 0x100000UL })
    {
      SCOPED_TRACE(run);
      place(example().image, run);
      image_info.bin_addr_end_bin = 0;
      link().module_data_end = link().image_end;
      uint32_t header_end;
      memcpy(&header_end, at(run + 0x2C), 4);
      ASSERT_EQ(header_end, Link_address + example().image.size());
      init_modules_infos();
      EXPECT_EQ(image_info.bin_addr_end_bin, 0u);
      for (unsigned i = 0; i < Num_example; ++i)
        expect_contents(i);

      // One page less in the header, and the last module no longer lies in the payload.
      place(example().image, run);
      image_info.bin_addr_end_bin = 0;
      link().module_data_end = link().image_end;
      header_end -= 0x1000;
      memcpy(at(run + 0x2C), &header_end, 4);
      Mod_info const *recs
          = reinterpret_cast<Mod_info const *>(run + image_info.module_header + sizeof(Mod_header));
      std::string const message = Host::formatted(
          "Module 6 (uptime): contents at %lx not inside the image's payload\n",
          reinterpret_cast<unsigned long>(&recs[6]) + static_cast<unsigned long>(recs[6].start));
      EXPECT_EQ(fatal([] { init_modules_infos(); }), message + Test_console::reboot_lines);
    }
}

TEST_F(Module_steps, UnfilledRecordStopsTheLoader)
{
  struct
  {
    const char *what;
    // The last two cases store a value 1 MiB below the wrap to 0, and their image runs 1 MiB above
    // its link address, so the sum is exactly 0. A check for 0 made only before rebasing would let
    // them through.
    void (*spoil)(Image_info &);
    unsigned long run;
  } const cases[] = {
    { "as linked", [](Image_info &r) { r = Image_info::unfilled(); }, Link_address },
    { "version 0", [](Image_info &r) { r.version = 0; }, Link_address },
    { "no module header", [](Image_info &r) { r.module_header = 0; }, Link_address },
    { "no end of the loader", [](Image_info &r) { r.end_of_binary = 0; }, Link_address },
    { "no payload start", [](Image_info &r) { r.module_data_start = 0; }, Link_address },
    // Run 1 MiB above its link address, both end up 0 once rebased.
    { "end of the loader 0 once rebased", [](Image_info &r) { r.end_of_binary = 0ULL - 0x100000; },
      Link_address + 0x100000 },
    { "payload start 0 once rebased", [](Image_info &r) { r.module_data_start = 0ULL - 0x100000; },
      Link_address + 0x100000 },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      place(example().image, c.run);
      c.spoil(image_info);
      EXPECT_EQ(fatal([] { init_modules_infos(); }),
                "bootstrap ELF file post-processing did not run\n" + Test_console::reboot_lines);
    }
}

TEST_F(Module_steps, MisalignedModuleHeaderFailsTheAssertion)
{
  place(example().image);
  // The stored offset is a multiple of 8, so adding 4 leaves 4 in the low three bits of the
  // header's address, which is what the asserted mask looks at.
  image_info.module_header += 4;
  Test_console::expect_assertion(fatal([] { init_modules_infos(); }), "server/src/boot_modules",
                                 "void init_modules_infos()",
                                 "((unsigned long)mod_header & 7ul) == 0");
}

// Everything the table names is read, rewritten or moved later: a corrupt table that names
// bytes outside the image's payload stops the loader here, naming the module and what is
// wrong.
TEST_F(Module_steps, TableNamingBytesOutsideTheImageStopsTheLoader)
{
  struct
  {
    const char *what;
    // Spoils the stored table of the image placed at `run`, `size` bytes long.
    void (*spoil)(Mod_header *hdr, Mod_info *recs, unsigned long run, unsigned long size);
    const char *message; // %lx: the address named, from `named`
    unsigned long long (*named)(Mod_header *hdr, Mod_info *recs, unsigned long run,
                                unsigned long size);
  } const cases[] = {
    { "records beyond the end",
      [](Mod_header *h, Mod_info *, unsigned long, unsigned long) { h->num_mods = 0x8000000; },
      "Module table at %llx not inside the image's payload",
      [](Mod_header *h, Mod_info *, unsigned long, unsigned long) {
        return 0ULL + reinterpret_cast<unsigned long>(h + 1);
      } },
    // Found by fuzzing: the sum wraps round at 32 bits, below the image.
    { "records offset wrapping round",
      [](Mod_header *h, Mod_info *, unsigned long, unsigned long) { h->mods = 0xf0000000; },
      "Module table at %llx not inside the image's payload",
      [](Mod_header *h, Mod_info *, unsigned long, unsigned long) {
        return 0ULL + (reinterpret_cast<unsigned long>(h) - 0x10000000UL);
      } },
    // Found by fuzzing: translating records that overlap the header rewrote its count.
    { "records overlapping the header",
      [](Mod_header *h, Mod_info *, unsigned long, unsigned long) { h->mods = 8; },
      "Module table at %llx not inside the image's payload",
      [](Mod_header *h, Mod_info *, unsigned long, unsigned long) {
        return 0ULL + reinterpret_cast<unsigned long>(h) + 8;
      } },
    { "name in the loader's part, in front of the payload",
      [](Mod_header *, Mod_info *r, unsigned long run, unsigned long) {
        r[1].name = (run + 0x100ULL) - reinterpret_cast<unsigned long>(&r[1]);
      },
      "Module 1 (?): name at %llx not inside the image's payload",
      [](Mod_header *, Mod_info *, unsigned long run, unsigned long) { return run + 0x100ULL; } },
    { "loader command line beyond the end",
      [](Mod_header *h, Mod_info *, unsigned long, unsigned long size) { h->mbi_cmdline = size; },
      "Module 0 (bootstrap): loader command line at %llx not inside the image's payload",
      [](Mod_header *h, Mod_info *, unsigned long, unsigned long size) {
        return 0ULL + reinterpret_cast<unsigned long>(h) + size;
      } },
    { "name below the image",
      [](Mod_header *, Mod_info *r, unsigned long run, unsigned long) {
        // A 64-bit offset backwards, as the tool would write one.
        r[3].name = (run - 0x100ULL) - reinterpret_cast<unsigned long>(&r[3]);
      },
      "Module 3 (?): name at %llx not inside the image's payload",
      [](Mod_header *, Mod_info *, unsigned long run, unsigned long) { return run - 0x100ULL; } },
    { "digest without its NUL at the image's end",
      [](Mod_header *, Mod_info *r, unsigned long run, unsigned long size) {
        memset(at(run + size - 8), 'f', 8);
        r[2].md5sum_uncompr = run + size - 8 - reinterpret_cast<unsigned long>(&r[2]);
      },
      "Module 2 (init): digest at %llx not inside the image's payload",
      [](Mod_header *, Mod_info *, unsigned long run, unsigned long size) {
        return run + size - 8ULL;
      } },
    // The contents move away before the strings are last read.
    { "command line in a module's contents",
      [](Mod_header *, Mod_info *r, unsigned long, unsigned long) {
        r[3].cmdline = reinterpret_cast<unsigned long>(&r[5]) + r[5].start + 0x10
                       - reinterpret_cast<unsigned long>(&r[3]);
      },
      "Module 3 (network): command line at %llx lies in the contents of module 5",
      [](Mod_header *, Mod_info *r, unsigned long, unsigned long) {
        return reinterpret_cast<unsigned long>(&r[5]) + r[5].start + 0x10ULL;
      } },
    { "digest in a record",
      [](Mod_header *, Mod_info *r, unsigned long, unsigned long) {
        r[6].md5sum_compr = offsetof(Mod_info, name); // its own name field
      },
      "Module 6 (uptime): digest at %llx lies in the module table",
      [](Mod_header *, Mod_info *r, unsigned long, unsigned long) {
        return 0ULL + reinterpret_cast<unsigned long>(&r[6]) + offsetof(Mod_info, name);
      } },
    { "contents beyond the end",
      [](Mod_header *, Mod_info *r, unsigned long, unsigned long) { r[4].size += 0x100000; },
      "Module 4 (cat): contents at %llx not inside the image's payload",
      [](Mod_header *, Mod_info *r, unsigned long, unsigned long) {
        return reinterpret_cast<unsigned long>(&r[4]) + r[4].start;
      } },
    { "contents wrapping round",
      [](Mod_header *, Mod_info *r, unsigned long, unsigned long) { r[0].size = 0xffffffff; },
      "Module 0 (kernel): contents at %llx not inside the image's payload",
      [](Mod_header *, Mod_info *r, unsigned long, unsigned long) {
        return reinterpret_cast<unsigned long>(&r[0]) + r[0].start;
      } },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      place(example().image);
      unsigned long const size = example().image.size();
      Mod_header *hdr = reinterpret_cast<Mod_header *>(_run + image_info.module_header);
      Mod_info *recs = reinterpret_cast<Mod_info *>(hdr + 1);
      unsigned long long const named = c.named(hdr, recs, _run, size);
      c.spoil(hdr, recs, _run, size);
      std::string const message = Host::formatted(c.message, named);
      EXPECT_EQ(fatal([] { init_modules_infos(); }),
                std::string(message) + "\n" + Test_console::reboot_lines);
    }
}

// Relocation keeps every module intact only when each one's contents start a page, as the
// image tool lays them out. A table whose contents start elsewhere is refused before anything
// has moved, naming the first such module.
TEST_F(Module_steps, ContentsOffAPageBoundaryStopTheLoader)
{
  struct
  {
    const char *what;
    unsigned gap;  // the contents' distance from the payload's first module page
    unsigned pack; // boundary of every later module's contents; 0: as laid out
    unsigned index;
  } const cases[] = {
    { "all re-laid at 16-byte boundaries", 0x10, 16, 0 },
    { "one module 8 bytes behind its page", 0, 0, 5 },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      place(example().image);
      Mod_info *recs
          = reinterpret_cast<Mod_info *>(_run + image_info.module_header + sizeof(Mod_header));
      auto contents = [&](unsigned i) {
        return reinterpret_cast<unsigned long>(&recs[i])
               + static_cast<unsigned long>(recs[i].start);
      };
      if (c.pack)
        {
          unsigned long to = contents(0) + c.gap;
          for (unsigned i = 0; i < Num_example; ++i)
            {
              memmove(at(to), at(contents(i)), recs[i].size);
              recs[i].start = to - reinterpret_cast<unsigned long>(&recs[i]);
              to = (to + recs[i].size + c.pack - 1) & ~(c.pack - 1UL);
            }
        }
      else
        {
          memmove(at(contents(c.index) + 8), at(contents(c.index)), recs[c.index].size);
          recs[c.index].start += 8;
        }
      unsigned long const named = contents(c.index);
      std::string const message = Host::formatted(
          "Module %u (%s): contents at %lx do not start at a 4096-byte boundary\n", c.index,
          Example_modules[c.index].name().c_str(), named);
      EXPECT_EQ(fatal([] { init_modules_infos(); }), message + Test_console::reboot_lines);
      for (unsigned i = 0; i < Num_example; ++i)
        expect_contents(i);
    }
}

TEST_F(Module_steps, TruncatedImageStopsTheLoaderAtItsLastModule)
{
  place(example().image);
  unsigned long const size = example().image.size();
  link().module_data_end = _run + size - 0x1000;
  Mod_info const *recs
      = reinterpret_cast<Mod_info const *>(_run + image_info.module_header + sizeof(Mod_header));
  unsigned long const last = Num_example - 1;
  unsigned long const contents
      = reinterpret_cast<unsigned long>(&recs[last]) + stored_record(last).start;
  std::string out = fatal([] { init_modules_infos(); });
  std::string const message
      = Host::formatted("Module %lu (%s): contents at %lx not inside the image's payload\n", last,
                        Example_modules[last].name().c_str(), contents);
  EXPECT_EQ(out, message + Test_console::reboot_lines);
}

// Found by fuzzing: the record's payload start is as much the image's word as the table's.
// One in front of the image does not widen it; one above 4 GiB is nowhere the loader can
// reach, whatever its low 32 bits say.
TEST_F(Module_steps, PayloadStartOutsideTheImageDoesNotWidenIt)
{
  struct
  {
    const char *what;
    unsigned long long payload;
    unsigned long header; // 0: where the image tool put it
  } const cases[] = {
    { "in front of the image", 0x1000, 0x1000 },
    { "above 4 GiB, the image's own start in its low half", 0x181000000ULL, 0 },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      place(example().image);
      image_info.module_data_start = c.payload;
      if (c.header)
        image_info.module_header = 0x100000000ULL - _run + c.header;
      unsigned long const hdr = _run + static_cast<unsigned long>(image_info.module_header);
      std::string const message
          = Host::formatted("Module table at %lx not inside the image's payload\n", hdr);
      EXPECT_EQ(fatal([] { init_modules_infos(); }), message + Test_console::reboot_lines);
    }
}

TEST_F(Module_steps, HeaderBeyondTheImageStopsTheLoader)
{
  place(example().image);
  unsigned long const size = example().image.size();
  image_info.module_header = (size + 7) & ~7UL;
  std::string const message
      = Host::formatted("Module table at %lx not inside the image's payload\n",
                        _run + static_cast<unsigned long>(image_info.module_header));
  EXPECT_EQ(fatal([] { init_modules_infos(); }), message + Test_console::reboot_lines);
}

// ---- The module set -----------------------------------------------------------------------

TEST_F(Module_steps, FindsBaseModulesByKind)
{
  start();
  EXPECT_EQ(plat.base_mod_idx(Mod_info_flag_mod_kernel), 0);
  EXPECT_EQ(plat.base_mod_idx(Mod_info_flag_mod_sigma0), 1);
  EXPECT_EQ(plat.base_mod_idx(Mod_info_flag_mod_roottask), 2);
  EXPECT_EQ(plat.base_mod_idx(Mod_info_flags(5)), -1);
  // Clears the three kind bits before setting the new kind, so the table now has two kernels, at 0
  // and at 4.
  module_infos[4].flags = (module_infos[4].flags & ~7ULL) | Mod_info_flag_mod_kernel;
  EXPECT_EQ(plat.base_mod_idx(Mod_info_flag_mod_kernel), 0) << "the lower index wins";

  // Runs through every value the three kind bits can take. The addressing bit is set as well, so a
  // comparison that forgets to mask it off finds no base module at all.
  for (uint64_t kind = 0; kind < 8; ++kind)
    {
      Mod_info m{};
      m.flags = kind | Mod_info_flag_direct_addressing;
      EXPECT_EQ(Boot_modules::is_base_module(&m), kind >= 1 && kind <= 3) << kind;
    }
}

TEST_F(Module_steps, ModuleGivesContentsAndName)
{
  start();
  EXPECT_EQ(plat.num_modules(), Num_example);
  Boot_modules::Module m = plat.module(0, true);
  EXPECT_EQ(m.start, at(module_start(0)));
  EXPECT_EQ(m.size(), 0x8149Cu);
  EXPECT_STREQ(m.cmdline, "kernel") << "the name, not the command line";
  // The flag makes no difference for modules of an image: the same pointers come back, the name
  // included, as the comparisons below are of addresses and not of text.
  Boot_modules::Module n = plat.module(0, false);
  EXPECT_EQ(n.start, m.start);
  EXPECT_EQ(n.end, m.end);
  EXPECT_EQ(n.cmdline, m.cmdline);
}

TEST_F(Module_steps, ReserveRecordsTheTableAndEveryModule)
{
  start();
  plat.reserve();
  unsigned long const hdr = reinterpret_cast<unsigned long>(mod_header);
  ASSERT_EQ(regions.end() - regions.begin(), long(1 + Num_example));
  Region const &table = regions.begin()[0];
  EXPECT_EQ(table.begin(), hdr);
  EXPECT_EQ(table.end(), modinfo_max_payload_addr - 4) << "4 bytes below the last string's end";
  EXPECT_STREQ(table.name(), ".modinfo");
  EXPECT_EQ(table.type(), Region::Boot);
  for (unsigned i = 0; i < Num_example; ++i)
    {
      Region const &r = regions.begin()[1 + i];
      SCOPED_TRACE(i);
      EXPECT_EQ(r.begin(), module_start(i));
      // The exact size, not rounded up to a page.
      EXPECT_EQ(r.size(), Example_modules[i].size);
      EXPECT_EQ(r.name(), Boot_modules::Mod_reg) << "the very pointer";
      EXPECT_EQ(r.type(), Region::Boot);
      EXPECT_EQ(r.sub_type(), short(i));
    }
}

TEST_F(Module_steps, ReserveRefusesAnEmptyModule)
{
  start();
  // Emptied after the start-up step, so it is reserve() that meets the empty module.
  module_infos[3].size = 0;
  std::string out = fatal([&] { plat.reserve(); });
  EXPECT_NE(out.find("Assertion `size > 0' failed.\nAssertion\n"), std::string::npos) << out;
}

// ---- Relocation ---------------------------------------------------------------------------

// Where the example's modules land, from the start of the module area, and its size.
unsigned long const Example_targets[]
    = { 0x0, 0x82000, 0x89000, 0xB3000, 0xC9000, 0x140000, 0x141000 };
// The last module starts at 0x141000 and takes 0x1F7A0 bytes, which round up to 0x20000: together
// 0x161000, the sum of all sizes in whole pages.
unsigned long const Example_area = 0x161000;

std::string moving_line(unsigned i, unsigned long from, unsigned long to, unsigned long size)
{
  std::string const line
      = Host::formatted("  moving module %02u { %lx-%lx } -> { %lx-%lx } [%lu]\n", i, from,
                        from + size - 1, to, to + size - 1, size);
  return line;
}

class Relocation : public Module_steps
{
protected:
  // Relocates with the area found at or above `modaddr`; returns what was printed.
  std::string relocate(unsigned long modaddr)
  {
    // Comes first because the move works on the recorded regions: it replaces those of the single
    // modules with one merged region.
    plat.reserve();
    for (unsigned i = 0; i < Num_example; ++i)
      before.push_back(module_start(i));
    return printed([&] { plat.move_modules(modaddr); });
  }

  // Every module at area + its example target, intact, the rest of its last page zero.
  void expect_packed_at(unsigned long area)
  {
    for (unsigned i = 0; i < Num_example; ++i)
      {
        SCOPED_TRACE(i);
        EXPECT_EQ(module_start(i), area + Example_targets[i]);
        expect_contents(i);
        // Behind each module the rest of the page has to read 0. Tests that scribble 0xaa over the
        // area beforehand make sure that such zeros were written by the move and were not simply
        // there.
        unsigned long end = module_start(i) + module_infos[i].size;
        EXPECT_TRUE(std::all_of(at(end), at(page_up(end)), [](char c) { return c == 0; }));
      }
  }

  // Relocates into `area`, which must print the moving lines in `order` and leave every
  // module packed there.
  void expect_moved_in_order(unsigned long area, std::vector<unsigned> const &order)
  {
    std::string out = relocate(area);
    // Built only after relocate(), which is what fills `before`. The lines are searched as one
    // block, so both their order and the absence of other lines between them are checked.
    std::string expected;
    for (unsigned i : order)
      expected += moving_line(i, before[i], area + Example_targets[i], Example_modules[i].size);
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    expect_packed_at(area);
  }

  // Where each module started before the move, by table index. relocate() appends to it, so a test
  // that relocates in a loop clears it first; otherwise the indices would still find the first
  // round's addresses.
  std::vector<unsigned long> before;
};

TEST_F(Relocation, ExampleImageMovesUpHighestFirst)
{
  start();
  unsigned long const area = _run + 0x100000;
  scribble(_run + example().image.size(), area + Example_area);
  std::string out = relocate(area);

  std::string const head = Host::formatted("  Moving up to 7 modules behind %lx\n", area);
  std::string expected = head;
  for (unsigned i = Num_example; i-- > 0;)
    expected += moving_line(i, before[i], area + Example_targets[i], Example_modules[i].size);
  EXPECT_EQ(out, expected);
  expect_packed_at(area);

  // Module 5 (0x14E bytes) is followed by zeros up to its page's end.
  EXPECT_EQ(at(area + 0x14014E)[0], 0);
  EXPECT_EQ(at(area + 0x140FFF)[0], 0);

  // One merged ".Module" region over the whole area, beside the untouched ".modinfo".
  ASSERT_EQ(regions.end() - regions.begin(), 2);
  Region const &mods = regions.begin()[1];
  EXPECT_EQ(mods.name(), Boot_modules::Mod_reg);
  EXPECT_EQ(mods.begin(), area);
  EXPECT_EQ(mods.end(), area + 0x141000 + 0x1F7A0 - 1);
  EXPECT_EQ(mods.type(), Region::Root);
  EXPECT_EQ(mods.sub_type(), 7);
  EXPECT_STREQ(regions.begin()[0].name(), ".modinfo");
}

TEST_F(Relocation, AreaBelowOrAboveAllModules)
{
  struct
  {
    const char *what;
    unsigned long area;
    std::vector<unsigned> order; // of the moving lines
  } const cases[] = {
    { "below: all move down, the lowest first", 0x80100000, { 0, 1, 2, 3, 4, 5, 6 } },
    { "above: all move up, the highest first", 0x81400000, { 6, 5, 4, 3, 2, 1, 0 } },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      // Places the image again for each round, since the round before has moved its modules away.
      // Both areas lie clear of the image, so they can be scribbled over completely.
      start();
      before.clear();
      scribble(c.area, c.area + Example_area);
      expect_moved_in_order(c.area, c.order);
    }
}

TEST_F(Relocation, AreaBetweenModulesMovesTheLowerUpAndTheHigherDown)
{
  start();
  // Modules 3 to 6 lie far above the others, with a gap that the area falls into.
  unsigned long const from = module_start(3);
  for (unsigned i = 3; i < Num_example; ++i)
    {
      // Keeps the distances between modules 3 to 6, with module 3 at 0x82000000. The area from
      // 0x81200000 to 0x81361000 then has modules 0 to 2 below it and the others above it.
      unsigned long to = 0x82000000 + (module_start(i) - from);
      memmove(at(to), at(module_start(i)), module_infos[i].size);
      module_infos[i].start = to;
    }
  unsigned long const area = 0x81200000;
  scribble(area, area + Example_area);
  // The two directions do not mix: the lower group moves up starting with its highest, and then
  // the upper group moves down starting with its lowest.
  expect_moved_in_order(area, { 2, 1, 0, 3, 4, 5, 6 });
}

// The common case with the default area: a module larger than the distance it moves lands on
// its own source. One page each way; the example's sizes leave words and bytes behind the
// last whole block, so every part of the move meets bytes it has not yet read.
TEST_F(Relocation, ModulesMovedOntoTheirOwnSourcesStayIntact)
{
  struct
  {
    const char *what;
    // Moving down, module 0 leaves 0x82001000 to 0x8208249C while module 1 is to land at
    // 0x82082000. If module 1 went first, it would overwrite the last 0x49C bytes of module 0, so
    // the order matters here as well as the direction of each copy.
    unsigned long from, area;
    std::vector<unsigned> order; // of the moving lines
  } const cases[] = {
    { "down one page", 0x82001000, 0x82000000, { 0, 1, 2, 3, 4, 5, 6 } },
    { "up one page", 0x82000000, 0x82001000, { 6, 5, 4, 3, 2, 1, 0 } },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      start();
      for (unsigned i = 0; i < Num_example; ++i)
        {
          memmove(at(c.from + Example_targets[i]), at(module_start(i)), module_infos[i].size);
          module_infos[i].start = c.from + Example_targets[i];
        }
      before.clear();
      expect_moved_in_order(c.area, c.order);
    }
}

TEST_F(Relocation, OrderFollowsAddressesNotTheTable)
{
  start();
  // Module 0 moved above all others: module 1 now comes first in the area.
  memmove(at(0x82000000), at(module_start(0)), module_infos[0].size);
  module_infos[0].start = 0x82000000;
  unsigned long const area = 0x81400000;
  relocate(area);
  // Follows the packing by address: module 1 opens the area, and module 0 closes it at 0x814DF000,
  // which is 0x161000 less its own 0x82000 behind the start.
  unsigned long cursor = area;
  for (unsigned i : { 1u, 2u, 3u, 4u, 5u, 6u, 0u })
    {
      EXPECT_EQ(module_start(i), cursor) << i;
      expect_contents(i);
      cursor += page_up(module_infos[i].size);
    }
}

TEST_F(Relocation, ModulesAlreadyInPlaceAreOnlyRecorded)
{
  start();
  std::string out = relocate(module_start(0));
  std::string const head = Host::formatted("  Moving up to 7 modules behind %lx\n", before[0]);
  EXPECT_EQ(out, head) << "no moving lines";
  for (unsigned i = 0; i < Num_example; ++i)
    {
      EXPECT_EQ(module_start(i), before[i]);
      expect_contents(i);
    }
  ASSERT_EQ(regions.end() - regions.begin(), 2);
  EXPECT_EQ(regions.begin()[1].type(), Region::Root);
}

TEST_F(Relocation, NoRoomForTheModulesEndsTheRun)
{
  start();
  plat.reserve();
  unsigned long const modaddr = ram_base() + Ram_size - 0x100000;
  std::string out = fatal([&] { plat.move_modules(modaddr); });
  std::string const head = Host::formatted(
      "  Moving up to 7 modules behind %lx\nfatal: could not find free RAM region for "
      "modules\n       need %lx bytes above %lx\nRegions of list 'RAM'\n",
      modaddr, Example_area, modaddr);
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_NE(out.find("Regions of list 'regions'\n"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - Test_console::reboot_lines.size()), Test_console::reboot_lines);
}

TEST_F(Relocation, TargetOutsideRamStopsTheLoader)
{
  start();
  // Called without reserve(), so the region list is still empty and only the check against RAM can
  // refuse the target.
  std::string out = fatal([&] { plat.move_module(3, at(0x70000000)); });
  EXPECT_NE(out.find("Panic: Would move outside of RAM\n"), std::string::npos) << out;
}

TEST_F(Relocation, TargetOnARecordedRangeStopsTheLoader)
{
  start();
  regions.add(Region(0x80200000, 0x80200fff, ".used", Region::Kernel));
  std::string out = fatal([&] { plat.move_module(3, at(0x80200000)); });
  std::string const line
      = Host::formatted("ERROR: module target [%p-%p) overlaps\n", at(0x80200000),
                        at(0x80200000 + module_infos[3].size - 1));
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_NE(out.find("Regions of list 'regions'\n"), std::string::npos);
  EXPECT_NE(out.find("cannot move module\n" + Test_console::reboot_lines), std::string::npos);
}

// A module set of many small modules that only records where they would go.
class Many_modules : public Boot_modules
{
public:
  explicit Many_modules(unsigned n) : _n(n) {}
  void reserve() override {}
  Module module(unsigned index, bool) const override
  {
    // A higher index means a lower address: index 255 lies at 0x8FF01000 and is the lowest of 256.
    // The sorter therefore has to reverse the table completely.
    char const *s = at(0x90000000 - 0x1000 * index); // the table in falling address order
    return Module{ s, s + 0x100, "m" };
  }
  unsigned num_modules() const override { return _n; }
  nqutil_nqmod_info *construct_mbi(unsigned long, Internal_module_list const &) override
  {
    return nullptr;
  }
  // Only notes the call, so the test can read the order and the targets without any memory being
  // copied.
  void move_module(unsigned index, void *dest) override { moves.push_back({ index, dest }); }
  int base_mod_idx(Mod_info_flags) override { return -1; }

  std::vector<std::pair<unsigned, void *>> moves;

private:
  unsigned _n;
};

TEST_F(Relocation, SorterTakes256ModulesAndStopsAtThe257th)
{
  start();
  Many_modules ok(256);
  printed([&] { ok.move_modules(0x80100000); });
  ASSERT_EQ(ok.moves.size(), 256u);
  // The modules all lie above the area and so move down, lowest first, which is the last index of
  // this table.
  EXPECT_EQ(ok.moves.front().first, 255u) << "the lowest address first";
  EXPECT_EQ(ok.moves.front().second, at(0x80100000));

  Many_modules too_many(257);
  std::string out = fatal([&] { too_many.move_modules(0x80100000); });
  EXPECT_NE(out.find("too much modules for module sorter\n"), std::string::npos);
  // The count has to be checked before the first move; stopping halfway would leave some modules
  // moved and others not.
  EXPECT_TRUE(too_many.moves.empty()) << "nothing moved";
}

// ---- The module information record --------------------------------------------------------

class Mbi : public Module_steps
{
protected:
  nqutil_nqmod_info *construct(Internal_module_list const &extra = Internal_module_list())
  {
    // The image's table and modules have to be on record first, so that the search for free memory
    // keeps the new record off them.
    plat.reserve();
    nqutil_nqmod_info *mbi = nullptr;
    output = printed([&] { mbi = plat.construct_mbi(0x81100000, extra); });
    return mbi;
  }

  static nqutil_nqmod_mod const *entries(nqutil_nqmod_info const *mbi)
  {
    // mods_addr is a board address kept as a number. It can be followed here because the RAM
    // window lies at the same addresses in the test process.
    return reinterpret_cast<nqutil_nqmod_mod const *>(static_cast<unsigned long>(mbi->mods_addr));
  }

  std::string output;
};

TEST_F(Mbi, ExampleRecordLayout)
{
  start();
  // The record's page holds stale bytes, as RAM may: every byte of the record, the padding
  // behind each command line included, must be the loader's own.
  std::memset(at(ram_base()), 0xa5, 4096);
  nqutil_nqmod_info const *mbi = construct();
  unsigned long const base = reinterpret_cast<unsigned long>(mbi);
  EXPECT_EQ(base, ram_base()) << "the lowest free page";
  EXPECT_EQ(mbi->flags, 0u);
  EXPECT_EQ(mbi->cmdline, 0u);
  EXPECT_EQ(mbi->mods_addr, base + 48);
  EXPECT_EQ(mbi->mods_count, 7u);
  EXPECT_EQ(mbi->_pad, 0u);
  EXPECT_EQ(mbi->vbe_ctrl_info, 0u);
  EXPECT_EQ(mbi->vbe_mode_info, 0u);

  unsigned long const offsets[] = { 272, 292, 300, 320, 328, 332, 344 };
  nqutil_nqmod_mod const *e = entries(mbi);
  for (unsigned i = 0; i < Num_example; ++i)
    {
      SCOPED_TRACE(i);
      EXPECT_EQ(e[i].flags, Example_modules[i].kind);
      EXPECT_EQ(e[i].mod_start, 0x81100000 + Example_targets[i]) << "the moved place";
      EXPECT_EQ(e[i].mod_end, e[i].mod_start + Example_modules[i].size);
      EXPECT_EQ(e[i].cmdline, base + offsets[i]);
      EXPECT_STREQ(at(e[i].cmdline), Example_modules[i].cmdline().c_str());
      // Padding up to the next copy is zero.
      unsigned long end = i + 1 < Num_example ? offsets[i + 1] : 352;
      unsigned long len = Example_modules[i].cmdline().size();
      EXPECT_TRUE(
          std::all_of(at(base + offsets[i] + len), at(base + end), [](char c) { return !c; }));
    }

  Region const *r = regions.contains(Region(base));
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->name(), ".mbi_rt");
  EXPECT_EQ(r->begin(), base);
  EXPECT_EQ(r->size(), 4096u) << "352 bytes, one page";
  EXPECT_EQ(r->type(), Region::Root);
  EXPECT_EQ(r->sub_type(), 7);
}

TEST_F(Mbi, BaseModulesComeFirstThenTableOrder)
{
  // The contents do not matter for the order, so the five files share two byte strings.
  Bytes const prog = module_contents(1, 0x1000), cfg = module_contents(2, 0x20);
  Bytes img = build_image("module bin/abc\nroottask bin/root\nmodule bin/abcd\n"
                          "kernel bin/kern -esc\nsigma0 bin/s0\n",
                          { { "bin/abc", prog },
                            { "bin/root", prog },
                            { "bin/abcd", cfg },
                            { "bin/kern", prog },
                            { "bin/s0", cfg } });
  place(img);
  init_modules_infos();
  nqutil_nqmod_info const *mbi = construct();
  nqutil_nqmod_mod const *e = entries(mbi);
  // The base modules come first but keep the order they have among themselves in the manifest:
  // root, kind 3, stays ahead of kern, kind 1. They are not sorted by kind. The directory part
  // bin/ is gone from each command line.
  struct
  {
    uint64_t kind;
    const char *cmdline;
  } const expected[]
      = { { 3, "root" }, { 1, "kern -esc" }, { 2, "s0" }, { 0, "abc" }, { 0, "abcd" } };
  ASSERT_EQ(mbi->mods_count, 5u);
  unsigned long pos = mbi->mods_addr + 5 * 32;
  for (unsigned i = 0; i < 5; ++i)
    {
      SCOPED_TRACE(i);
      EXPECT_EQ(e[i].flags, expected[i].kind);
      EXPECT_EQ(e[i].cmdline, pos);
      EXPECT_STREQ(at(e[i].cmdline), expected[i].cmdline);
      // Length plus NUL, rounded up to 4: "kern -esc" has 9 characters, and 13 with its low two
      // bits cleared gives 12.
      pos += (strlen(expected[i].cmdline) + 4) & ~3UL;
    }
  // "abc" (3 characters) took 4 bytes, "abcd" 8.
  EXPECT_EQ(e[4].cmdline - e[3].cmdline, 4u);
  EXPECT_EQ(pos - e[4].cmdline, 8u);
}

TEST_F(Mbi, TableWithoutBaseModulesKeepsItsOrder)
{
  start();
  // The example's base modules are the first three. The mask is widened to 64 bits before it is
  // inverted, so the upper half of flags is kept.
  for (unsigned i = 0; i < 3; ++i)
    module_infos[i].flags &= ~uint64_t(Mod_info_flag_mod_mask);
  nqutil_nqmod_mod const *e = entries(construct());
  for (unsigned i = 0; i < Num_example; ++i)
    {
      EXPECT_EQ(e[i].flags, 0u);
      EXPECT_STREQ(at(e[i].cmdline), Example_modules[i].cmdline().c_str());
    }
}

// A platform module whose region is fixed; it also writes the entry's flags, which the record
// must not keep.
class Platform_module : public Internal_module_base
{
public:
  Platform_module() : Internal_module_base("platform.dtb rev=2") {}
  void set_region(nqutil_nqmod_mod *m) const override
  {
    m->mod_start = 0x80300000;
    m->mod_end = 0x80301000;
    // Any value other than 0 would do: the entry is expected to read 0, so the flags have to be
    // cleared after this call or its value dropped.
    m->flags = 0x55;
  }
};

TEST_F(Mbi, PlatformModulesFollowTheImagesModules)
{
  start();
  Platform_module pm;
  Internal_module_list extra;
  extra.push_front(&pm);
  nqutil_nqmod_info const *mbi = construct(extra);
  ASSERT_EQ(mbi->mods_count, 8u);
  nqutil_nqmod_mod const &e = entries(mbi)[7];
  EXPECT_EQ(e.flags, 0u);
  EXPECT_EQ(e.mod_start, 0x80300000u);
  EXPECT_EQ(e.mod_end, 0x80301000u);
  // Eight entries end at 304; the image's command lines take 80 bytes from there.
  EXPECT_EQ(e.cmdline, reinterpret_cast<unsigned long>(mbi) + 384) << "behind the image's";
  EXPECT_STREQ(at(e.cmdline), "platform.dtb rev=2");
}

TEST_F(Mbi, FatalPaths)
{
  start();
  // Each of the three parts begins with start(), which undoes what the part before has spoiled.
  module_infos[3].size = 0;
  regions.init(__regs, "regions"); // reserve would refuse the empty module itself
  std::string out = fatal([&] { plat.construct_mbi(0x81100000, Internal_module_list()); });
  EXPECT_NE(out.find("Module 3 'network' empty, modules must not have zero size.\n"),
            std::string::npos)
      << out;

  start();
  // A RAM list with nothing in it. Neither the record nor the modules could find room, so the
  // message shows that memory for the record is asked for first.
  ram.init(__ram, "RAM");
  out = fatal([&] { plat.construct_mbi(0x81100000, Internal_module_list()); });
  EXPECT_EQ(out,
            "fatal: could not allocate MBI memory: 4096 bytes\n\n" + Test_console::reboot_lines);

  start();
  // Set after the start-up step, so the empty table is met by construct_mbi itself, which has to
  // stop before it lays out a record without entries.
  mod_header->num_mods = 0;
  Test_console::expect_assertion(
      fatal([&] { plat.construct_mbi(0x81100000, Internal_module_list()); }),
      "server/src/boot_modules",
      "virtual nqutil_nqmod_info* Boot_modules_image_mode::construct_mbi(long unsigned int, const "
      "Internal_module_list&)",
      "mod_count >= 1");
}

} // namespace
