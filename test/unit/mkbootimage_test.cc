// The image tool, run as users run it: a manifest and module files in a temporary folder, the
// stand-in loader from the board build, and the image read back through the shared records.

#include <gtest/gtest.h>

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../../tools/mkbootimage/files.h"
#include "../../tools/mkbootimage/layout.h"
#include "../../tools/mkbootimage/output_folder.h"
#include "board.h"
#include "boot_image.h"
#include "boot_modules.h"
#include "example_system.h"
#include "host_files.h"
#include "host_link.h"
#include "json_reader.h"

namespace {

using namespace Host;

std::string const Tool = mkbootimage_tool();
std::string const Standin = standin_loader();

// The expected digest of a file, from the system's md5sum command and so independent of the tool's
// own code. The command prints the digest first and then the path, so the first 32 characters are
// the digest; when it prints nothing the result is empty, which a caller can tell by the length.
std::string md5sum(std::string const &path)
{
  Outcome r = run({ "md5sum", path });
  return r.out.substr(0, 32);
}

// Reads a record out of the bytes by memcpy, because `off` need not be aligned for T. The offset
// is not checked: the caller has to make sure that `off + sizeof(T)` lies within `b`.
template <typename T> T get(Bytes const &b, uint64_t off)
{
  T v;
  memcpy(&v, b.data() + off, sizeof(T));
  return v;
}

// The counterpart of get. Callers name T explicitly, so that the width written is the field's and
// not that of the value passed: set<uint32_t> with a size_t argument still writes 4 bytes.
template <typename T> void set(Bytes &b, uint64_t off, T const &v)
{
  memcpy(b.data() + off, &v, sizeof(T));
}

// Copies up to the first NUL, so there has to be one between `off` and the end of `b`. Used for
// the names in an ELF string table as well as for the strings of an image.
std::string cstring(Bytes const &b, uint64_t off)
{
  return std::string(reinterpret_cast<char const *>(b.data() + off));
}

// Hexadecimal as "%#llx" prints it: 0x81000000 gives "0x81000000", but zero gives a plain "0". The
// function hex_of further down writes "0x0" for zero.
std::string text_hex(uint64_t v)
{
  char s[24];
  snprintf(s, sizeof(s), "%#llx", static_cast<unsigned long long>(v));
  return s;
}

// The range is half open, [from, to), and an empty one counts as zero, so padding of no length
// passes. `from` must not lie behind `to`.
bool all_zero(Bytes const &b, uint64_t from, uint64_t to)
{
  return std::all_of(b.begin() + from, b.begin() + to, [](uint8_t c) { return c == 0; });
}

// The loader file as the image should start: loadable contents by physical address, the
// zero-initialised data as zeros; and its symbols.
struct Elf_loader
{
  // Physical addresses, with `end` exclusive. The start values are the extremes, so that std::min
  // and std::max take over the first segment whatever its address is.
  uint32_t base = ~0u, end = 0;
  uint32_t first_end = 0; // of the segment at base
  // The contents from `base` to `end`; the byte for address a is at index a - base, which is also
  // its offset in the image.
  Bytes bytes;
  // Symbol values are addresses, so a caller subtracts `base` to get an offset into `bytes` or
  // into the image. Lookups use at(), which throws for a symbol the loader lacks and so fails the
  // test.
  std::map<std::string, uint32_t> symbols;
};

// Works in three passes: collect the loadable segments and their bounds, copy their file contents
// into a zeroed buffer, then read the symbols. It is the tests' own reading of the loader, against
// which the tool's output is compared. A file shorter than an ELF header gives the unfilled
// Elf_loader, with no bytes and no symbols.
Elf_loader read_elf(std::string const &path)
{
  Bytes f = read_bytes(path);
  Elf_loader l;
  if (f.size() < sizeof(Elf32_Ehdr))
    return l;
  auto eh = get<Elf32_Ehdr>(f, 0);
  std::vector<Elf32_Phdr> loads;
  for (unsigned i = 0; i < eh.e_phnum; ++i)
    {
      auto ph = get<Elf32_Phdr>(f, eh.e_phoff + i * eh.e_phentsize);
      // A segment without memory is left out, since its address would otherwise stretch `base` or
      // `end`. The tool treats such a segment the same way, as the case
      // LoaderWithAnEmptyLoadableSegmentOutsideRam shows.
      if (ph.p_type == PT_LOAD && ph.p_memsz)
        {
          loads.push_back(ph);
          l.base = std::min(l.base, ph.p_paddr);
          l.end = std::max(l.end, ph.p_paddr + ph.p_memsz);
        }
    }
  // Zeroed before anything is copied: gaps between segments, and the part of a segment where
  // p_memsz exceeds p_filesz, then need no step of their own.
  l.bytes.assign(l.end - l.base, 0);
  for (Elf32_Phdr const &ph : loads)
    if (ph.p_paddr == l.base)
      l.first_end = ph.p_paddr + ph.p_memsz;
  // Only p_filesz bytes come from the file. The segment is placed by its physical address, so the
  // order of the program headers does not matter.
  for (Elf32_Phdr const &ph : loads)
    std::copy(f.begin() + ph.p_offset, f.begin() + ph.p_offset + ph.p_filesz,
              l.bytes.begin() + (ph.p_paddr - l.base));
  for (unsigned i = 0; i < eh.e_shnum; ++i)
    {
      auto sh = get<Elf32_Shdr>(f, eh.e_shoff + i * eh.e_shentsize);
      if (sh.sh_type != SHT_SYMTAB)
        continue;
      // In a symbol table's section header sh_link is the index of the section that holds the
      // names; st_name is an offset into that section.
      auto strtab = get<Elf32_Shdr>(f, eh.e_shoff + sh.sh_link * eh.e_shentsize);
      for (unsigned k = 0; k < sh.sh_size / sizeof(Elf32_Sym); ++k)
        {
          auto sym = get<Elf32_Sym>(f, sh.sh_offset + k * sizeof(Elf32_Sym));
          l.symbols[cstring(f, strtab.sh_offset + sym.st_name)] = sym.st_value;
        }
    }
  return l;
}

// A copy of the ELF file `in` at `out` with the symbol `name` set to `value`.
void write_elf_with_symbol(std::string const &in, std::string const &out, char const *name,
                           uint32_t value)
{
  // The whole file is read before anything is written, and the copy keeps its size. That allows
  // two changes in a row, the output of the first being the input of the second, as slot_at does.
  Bytes f = read_bytes(in);
  auto eh = get<Elf32_Ehdr>(f, 0);
  bool found = false;
  for (unsigned i = 0; i < eh.e_shnum; ++i)
    {
      auto sh = get<Elf32_Shdr>(f, eh.e_shoff + i * eh.e_shentsize);
      if (sh.sh_type != SHT_SYMTAB)
        continue;
      auto strtab = get<Elf32_Shdr>(f, eh.e_shoff + sh.sh_link * eh.e_shentsize);
      for (unsigned k = 0; k < sh.sh_size / sizeof(Elf32_Sym); ++k)
        {
          uint64_t at = sh.sh_offset + k * sizeof(Elf32_Sym);
          if (cstring(f, strtab.sh_offset + get<Elf32_Sym>(f, at).st_name) == name)
            {
              // Only the 4 bytes of the value change; the symbol keeps its name, size and section.
              // The loop goes on after a match, so each symbol of that name gets the value.
              set<uint32_t>(f, at + offsetof(Elf32_Sym, st_value), value);
              found = true;
            }
        }
    }
  // Without this check a misspelt symbol name would give an unchanged copy, and the test built on
  // it would pass or fail for the wrong reason.
  EXPECT_TRUE(found) << name;
  write_bytes(out, f);
}

// A copy of the ELF file `in` at `out` without its symbol table.
void write_elf_without_symbols(std::string const &in, std::string const &out)
{
  Bytes f = read_bytes(in);
  auto eh = get<Elf32_Ehdr>(f, 0);
  bool found = false;
  for (unsigned i = 0; i < eh.e_shnum; ++i)
    {
      uint64_t const at = eh.e_shoff + i * eh.e_shentsize;
      if (get<Elf32_Shdr>(f, at).sh_type == SHT_SYMTAB)
        {
          // SHT_NULL marks a section header as unused. The header stays in place and so do the
          // symbols' bytes, so no offset or index in the file moves, and a reader that goes by
          // section type finds no symbol table.
          set<uint32_t>(f, at + offsetof(Elf32_Shdr, sh_type), SHT_NULL);
          found = true;
        }
    }
  EXPECT_TRUE(found);
  write_bytes(out, f);
}

// The input of plan_layout for the example modules, in table order. The lengths of names and
// command lines go in without their NULs; the layout allows for the NULs and for the two digests
// of each module, as the string area compared in
// TableAndStringsFollowTheLayoutRulesInRelativeAddressing shows.
Mkbootimage::Layout_input example_layout_input(uint64_t loader_size, uint64_t attrs_size)
{
  Mkbootimage::Layout_input in{ loader_size, attrs_size, strlen(Example_cmdline), {} };
  for (Module_file const &m : Example_modules)
    in.modules.push_back({ m.size, m.name().size(), m.cmdline().size() });
  return in;
}

// Rounds up to a multiple of 4096: 0xF9DC becomes 0x10000, and 0x10000 stays as it is. The mask is
// built as a 64-bit value so that the upper half of `v` survives.
uint64_t align_page(uint64_t v)
{
  return (v + 0xFFF) & ~uint64_t(0xFFF);
}

TEST(Mkbootimage, LayoutRulesGiveTheExampleImageLayout)
{
  // The example image: a loader of 0xF9DC bytes and an attribute block of 0x188 bytes.
  Mkbootimage::Layout l = Mkbootimage::plan_layout(example_layout_input(0xF9DC, 0x188));
  // The steps in numbers: 0xF9DC rounds up to 0x10000 for the payload; the 0x188 bytes of
  // attributes end at 0x10188, already a multiple of 8; the header's 0x38 bytes lead to 0x101C0;
  // seven records of 96 bytes are 0x2A0, so the strings start at 0x10460; with their 0x262 bytes
  // they end at 0x106C2, and the next page is 0x11000.
  EXPECT_EQ(l.payload, 0x10000u);
  EXPECT_EQ(l.header, 0x10188u);
  EXPECT_EQ(l.records, 0x101C0u);
  EXPECT_EQ(l.strings, 0x10460u);
  EXPECT_EQ(l.strings - l.header, 0x2D8u); // the header's mbi_cmdline
  EXPECT_EQ(l.strings_end - l.strings, 0x262u);
  EXPECT_EQ(l.strings_end, 0x106C2u);
  uint64_t const contents[] = { 0x11000, 0x93000, 0x9A000, 0xC4000, 0xDA000, 0x151000, 0x152000 };
  ASSERT_EQ(l.modules.size(), Num_example);
  for (size_t i = 0; i < Num_example; ++i)
    {
      // The records are contiguous and 96 bytes apart, so the position of record i needs no
      // search.
      EXPECT_EQ(l.modules[i].record, 0x101C0u + 96 * i);
      EXPECT_EQ(l.modules[i].contents, contents[i]) << "module " << i;
    }
  // A start field counts from its own record and not from the image's start: 0x11000 - 0x101C0 =
  // 0xE40.
  EXPECT_EQ(l.modules[0].contents - l.modules[0].record, 0xE40u); // record 0's start field
  // The end is that of the last module's contents, not rounded up to a page: 0x152000 plus 0x1F7A0
  // bytes.
  EXPECT_EQ(l.end, 0x1717A0u);

  // A header that would follow the attribute block unaligned moves to the next 8 bytes.
  EXPECT_EQ(Mkbootimage::plan_layout(example_layout_input(0xF9DC, 0x181)).header, 0x10188u);
  // A loader ending on a page boundary is followed directly by the payload.
  EXPECT_EQ(Mkbootimage::plan_layout(example_layout_input(0x10000, 0x188)).payload, 0x10000u);
}

// Start valid: the example system in a temporary folder, packed with the stand-in loader.
class Mkbootimage_build : public ::testing::Test
{
public:
  // Called by the test framework before each test, and once more for each case of RejectsBadInput
  // to get a fresh manifest back. The results of mkdir are not looked at for that reason: on a
  // repeated call the folders are there already.
  void SetUp() override
  {
    // Both files come from other build steps. Checking them here gives a plain message in place of
    // a failure deep inside a test.
    ASSERT_TRUE(exists(Standin)) << Standin << " is missing: build the board first";
    ASSERT_TRUE(exists(Tool)) << Tool << " is missing";
    dir = tmp.path() + "/sys";
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/bin").c_str(), 0755);
    manifest = dir + "/demo.manifest";
    image = tmp.path() + "/demo.img";
    // The contents of the modules in the order of Example_modules, which is the order of the
    // image's module table; tests compare files[i] with module i.
    files = write_example_system(dir);
  }

  // Runs the tool's build command on the fixture's manifest and returns the outcome unchecked, so
  // that it serves for builds that should fail too. `extra` goes in front of the manifest; `env`
  // holds NAME=VALUE settings for the run.
  Outcome build(std::vector<std::string> extra = {}, std::vector<std::string> env = {})
  {
    std::vector<std::string> args = { Tool, "build", "-o", image, "--loader", Standin };
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(manifest);
    return run(args, env);
  }

  // Builds the valid image and reads it back.
  void build_valid()
  {
    built = build({}, { "SOURCE_DATE_EPOCH=1700000000" });
    ASSERT_EQ(built.status, 0) << built.err;
    img = read_bytes(image);
    elf = read_elf(Standin);
    ASSERT_GT(img.size(), elf.bytes.size());
    info = get<Image_info>(img, elf.symbols.at("image_info") - elf.base);
  }

  // The attribute block at `off`: its entries and its length with the end byte.
  std::vector<std::pair<std::string, std::string>> attributes(uint64_t off, uint64_t *length)
  {
    // A vector and not a map, so that a caller can check the order of the entries and would notice
    // a key that occurs twice.
    std::vector<std::pair<std::string, std::string>> a;
    EXPECT_EQ(std::string(img.begin() + off, img.begin() + off + 4), "ATTR");
    uint64_t p = off + 4;
    // An entry is a tag byte, the key's length, the value's length, the key and the value, with no
    // NULs. The key "nqi:PT" with the value "standin" takes 3 + 6 + 7 = 16 bytes. at() throws past
    // the image's end, so a block without its end byte fails the test and does not read on.
    while (img.at(p) == Attr_entry_tag)
      {
        // Each length is a single byte, which limits a key or a value to 255 bytes.
        uint8_t kl = img.at(p + 1), vl = img.at(p + 2);
        auto k = img.begin() + p + 3;
        a.push_back({ std::string(k, k + kl), std::string(k + kl, k + kl + vl) });
        p += 3 + kl + vl;
      }
    // The loop stops at the first byte that is no entry tag; that byte has to be the end mark, and
    // it counts as part of the length.
    EXPECT_EQ(img.at(p), Attr_block_end);
    *length = p + 1 - off;
    return a;
  }

  Temp_dir tmp;
  std::string dir, manifest, image;
  std::vector<Bytes> files;
  Outcome built; // build_valid's run of the tool
  // The image as last read back. Tests change this copy and write it out to get a damaged image.
  Bytes img;
  // Describes Standin as it was built. Tests that build with a changed copy of the loader still
  // use it where the change leaves the addresses they look up alone.
  Elf_loader elf;
  // A copy of the record taken when the image was read. Later changes to `img` do not show in it,
  // so it keeps giving the valid positions.
  Image_info info;
};

TEST_F(Mkbootimage_build, LoaderPartCarriesTheFilledRecordAndTheImageEnd)
{
  build_valid();
  uint32_t const base = 0x81000000, end = base + uint32_t(img.size());
  ASSERT_EQ(elf.base, base);

  EXPECT_EQ(memcmp(info.magic, "<< Vorn Bootstrap Image Info >>", 32), 0) << "and its NUL";
  EXPECT_EQ(info.crc32, 0u);
  EXPECT_EQ(info.version, 2u);
  EXPECT_EQ(info.flags, 2u);
  EXPECT_EQ(info.start_of_binary, base);
  EXPECT_EQ(info.end_of_binary, elf.end);
  EXPECT_EQ(info.module_data_start, align_page(elf.end));
  EXPECT_EQ(info.attrs, info.module_data_start - base);
  EXPECT_EQ(info.bin_addr_end_bin, elf.symbols.at("crt_end_bin"));

  // The zImage header keeps its magic and start and gets the end; so does the end slot.
  EXPECT_EQ(get<uint32_t>(img, 0x24), 0x016F2818u);
  EXPECT_EQ(get<uint32_t>(img, 0x28), base);
  EXPECT_EQ(get<uint32_t>(img, 0x2C), end);
  EXPECT_EQ(get<uint32_t>(img, elf.symbols.at("crt_end_bin") - base), 0u);
  EXPECT_EQ(get<uint32_t>(img, elf.symbols.at("crt_end_bin_lsb") - base), end);
  // The tool's one line says the same: the image's last byte, where the header's end is the
  // first byte behind it.
  EXPECT_EQ(built.out, image + ": 7 modules, " + std::to_string(img.size())
                           + " bytes, loads at 0x81000000-" + text_hex(end - 1) + "\n");
  EXPECT_EQ(built.err, "");

  // Everything else of the loader is its ELF contents, zero-initialised data as zeros,
  // followed by zeros up to the payload.
  Bytes expect = elf.bytes;
  memcpy(expect.data() + (elf.symbols.at("image_info") - base), &info, sizeof(info));
  set<uint32_t>(expect, 0x2C, end);
  set<uint32_t>(expect, elf.symbols.at("crt_end_bin_lsb") - base, end);
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), img.begin()));
  EXPECT_TRUE(all_zero(img, elf.bytes.size(), info.attrs));
}

TEST_F(Mkbootimage_build, AttributeBlockCarriesEveryKeyWithRealValues)
{
  build_valid();
  uint64_t length;
  auto attrs = attributes(info.attrs, &length);
  std::vector<std::string> keys;
  std::map<std::string, std::string> v;
  // The list keeps the order for the comparison of keys, the map gives the values by name.
  for (auto const &a : attrs)
    keys.push_back(a.first), v[a.first] = a.second;
  // The whole list is compared, so a key that is missing, added or moved fails the test. The keys
  // are in byte order, where the capitals of "PT" come before the small letters.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "nqi:PT", "nqi:creation-date", "nqi:creation-host", "nqi:creation-name",
                      "nqi:creation-user", "nqi:info-url", "nqi:loadaddr", "nqi:modification-date",
                      "nqi:modification-host", "nqi:modification-name", "nqi:modification-user",
                      "nqi:rambase", "nqi:uefi" }));
  EXPECT_EQ(v["nqi:PT"], "standin");                         // the board the loader is built for
  EXPECT_EQ(v["nqi:creation-date"], "2023-11-14T22:13:20Z"); // SOURCE_DATE_EPOCH 1700000000
  char host[256] = {};
  // One byte less than the buffer: gethostname need not write a NUL when the name does not fit,
  // and the last zero of the array then ends the string.
  gethostname(host, sizeof(host) - 1);
  EXPECT_EQ(v["nqi:creation-host"], host);
  EXPECT_EQ(v["nqi:creation-name"], "demo.manifest");
  // The name depends on the account that runs the test, so no value is compared here;
  // ImageNamesItsUserWhereTheAccountHasNoName pins the values down with a made-up account.
  EXPECT_FALSE(v["nqi:creation-user"].empty());
  EXPECT_EQ(v["nqi:loadaddr"], "0x81000000");
  EXPECT_EQ(v["nqi:rambase"], "0x80000000");
  // A new image has not been modified since it was created, so the four modification entries equal
  // their creation counterparts.
  for (char const *what : { "date", "host", "name", "user" })
    EXPECT_EQ(v[std::string("nqi:modification-") + what], v[std::string("nqi:creation-") + what]);
}

// The user an image names where the password database gives no name: USER, then LOGNAME,
// then the bare user id, as a container started under an id of no account has it.
TEST_F(Mkbootimage_build, ImageNamesItsUserWhereTheAccountHasNoName)
{
  struct Case
  {
    char const *account; // NQ_ACCOUNT of the preloaded password database
    // Settings handed to the tool, USER and LOGNAME having been removed first.
    std::vector<std::string> vars;
    std::string user;
  };
  // The second case shows that an empty variable counts as absent: with "USER=" the name comes
  // from LOGNAME. With neither variable set, the name is "uid " and the number, such as "uid 1000"
  // for the effective id 1000.
  Case const cases[] = {
    { "nameless", { "USER=alice", "LOGNAME=bob" }, "alice" },
    { "nameless", { "USER=", "LOGNAME=bob" }, "bob" },
    { "none", { "LOGNAME=bob" }, "bob" },
    { "none", {}, "uid " + std::to_string(geteuid()) },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(std::string(c.account) + " " + testing::PrintToString(c.vars));
      // The env command first drops the USER and LOGNAME of whoever runs the tests, then applies
      // the case's own settings. The preload is set by env as well, so it acts in the tool that
      // env starts and not in env itself.
      std::vector<std::string> args = { "env",
                                        "-u",
                                        "USER",
                                        "-u",
                                        "LOGNAME",
                                        std::string("LD_PRELOAD=") + NQ_ACCOUNT_OF_UID,
                                        std::string("NQ_ACCOUNT=") + c.account };
      args.insert(args.end(), c.vars.begin(), c.vars.end());
      args.insert(args.end(), { Tool, "build", "-o", image, "--loader", Standin, manifest });
      Outcome r = run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      // The fixture's copies are read again for this case's image; build_valid is not used here,
      // since it would build with the real account.
      img = read_bytes(image);
      elf = read_elf(Standin);
      info = get<Image_info>(img, elf.symbols.at("image_info") - elf.base);
      uint64_t length;
      std::map<std::string, std::string> v;
      for (auto const &a : attributes(info.attrs, &length))
        v[a.first] = a.second;
      EXPECT_EQ(v["nqi:creation-user"], c.user);
    }
}

TEST_F(Mkbootimage_build, TableAndStringsFollowTheLayoutRulesInRelativeAddressing)
{
  build_valid();
  uint64_t attrs_length;
  attributes(info.attrs, &attrs_length);
  // The expected layout is worked out from the attribute length found in the image, because the
  // block holds the host and user names and its length differs from machine to machine. The other
  // inputs are fixed by the example and the loader.
  Mkbootimage::Layout const l
      = Mkbootimage::plan_layout(example_layout_input(elf.bytes.size(), attrs_length));
  // The string area has the same length as in the example image: it depends on the command lines
  // and names, not on the loader or the attributes.
  ASSERT_EQ(l.strings_end - l.strings, 0x262u);

  EXPECT_EQ(info.module_header, l.header);
  EXPECT_EQ(info.module_header % 8, 0u);
  auto hdr = get<Mod_header>(img, l.header);
  EXPECT_EQ(memcmp(hdr.magic, "<< Vorn-bootstrap-modinfo-hdr >>", 32), 0);
  EXPECT_EQ(hdr.num_mods, Num_example);
  EXPECT_EQ(hdr.flags, 0u);
  // The records' position counts from the header, and the header has 0x38 = 56 bytes, so the first
  // record follows it directly.
  EXPECT_EQ(hdr.mods, 0x38u);
  // The loader's command line is the first string behind the last record; its field counts from
  // the header, while those in a record count from that record.
  EXPECT_EQ(l.header + hdr.mbi_cmdline, l.records + Num_example * sizeof(Mod_info));

  // The string area, packed: the loader's command line, then name, command line and the two
  // digests of each module in table order.
  std::string strings = std::string(Example_cmdline) + '\0';
  for (size_t i = 0; i < Num_example; ++i)
    {
      Module_file const &f = Example_modules[i];
      std::string const md5 = md5sum(dir + "/" + f.file);
      ASSERT_EQ(md5.size(), 32u);
      // The NULs are added as characters; a literal "\0" would be an empty C string and add
      // nothing. The digest comes twice because the modules are stored as they are, so stored and
      // uncompressed contents are the same bytes.
      strings += f.name() + '\0' + f.cmdline() + '\0' + md5 + '\0' + md5 + '\0';

      uint64_t const rec = l.records + i * sizeof(Mod_info);
      auto m = get<Mod_info>(img, rec);
      SCOPED_TRACE("module " + std::to_string(i));
      EXPECT_EQ(memcmp(m.magic, "<< Vorn-bootstrap-modinfo-mod >>", 32), 0);
      EXPECT_EQ(m.flags, f.kind);
      // Fields of a record are relative to that record's own position, so the same value in two
      // records means two different places.
      EXPECT_EQ(rec + m.start, l.modules[i].contents);
      EXPECT_EQ(m.size, f.size);
      EXPECT_EQ(m.size_uncompressed, f.size);
      EXPECT_EQ(cstring(img, rec + m.name), f.name());
      EXPECT_EQ(cstring(img, rec + m.cmdline), f.cmdline());
      EXPECT_EQ(cstring(img, rec + m.md5sum_compr), md5);
      EXPECT_EQ(cstring(img, rec + m.md5sum_uncompr), md5);
      EXPECT_EQ(rec + m.name, l.modules[i].name);
      EXPECT_EQ(m.attrs, 0u);
    }
  // Comparing the area as one string also fixes its packing: a stray byte between two strings, or
  // a string out of order, would go unnoticed by the checks of the single fields.
  EXPECT_EQ(std::string(img.begin() + l.strings, img.begin() + l.strings_end), strings);
}

TEST_F(Mkbootimage_build, ModuleContentsSitOnPageBoundariesWithZeroPadding)
{
  build_valid();
  uint64_t attrs_length;
  attributes(info.attrs, &attrs_length);
  Mkbootimage::Layout const l
      = Mkbootimage::plan_layout(example_layout_input(elf.bytes.size(), attrs_length));
  EXPECT_EQ(img.size(), l.end);
  uint64_t const first = l.modules[0].contents;
  EXPECT_EQ(first, align_page(l.strings_end));
  // The example image's spacing, from module 0 on.
  uint64_t const from_first[] = { 0, 0x82000, 0x89000, 0xB3000, 0xC9000, 0x140000, 0x141000 };
  // Starts at the end of the strings, so that the first turn checks the padding in front of module
  // 0.
  uint64_t prev_end = l.strings_end;
  for (size_t i = 0; i < Num_example; ++i)
    {
      SCOPED_TRACE("module " + std::to_string(i));
      uint64_t const at = l.records + i * sizeof(Mod_info);
      uint64_t const start = at + get<Mod_info>(img, at).start;
      EXPECT_EQ(start % 4096, 0u);
      EXPECT_EQ(start - first, from_first[i]);
      // The bytes between the end of one part and the start of the next have to be zero, whatever
      // the gap's length.
      EXPECT_TRUE(all_zero(img, prev_end, start));
      EXPECT_TRUE(std::equal(files[i].begin(), files[i].end(), img.begin() + start));
      prev_end = start + files[i].size();
    }
  EXPECT_EQ(prev_end, img.size()); // the last module ends the image
  // In the example image this is 0x1717A0 - 0x11000 = 0x1607A0.
  EXPECT_EQ(img.size() - first, 0x1607A0u);
}

TEST_F(Mkbootimage_build, LoaderStartUpFindsTheTableAndStrings)
{
  build_valid();
  uint64_t attrs_length;
  attributes(info.attrs, &attrs_length);
  Mkbootimage::Layout const l
      = Mkbootimage::plan_layout(example_layout_input(elf.bytes.size(), attrs_length));

  // The image where the loader would run it, with its record as the loader's own.
  void *mem = aligned_alloc(4096, align_page(img.size()));
  ASSERT_NE(mem, nullptr);
  memcpy(mem, img.data(), img.size());
  unsigned long const run_at = reinterpret_cast<unsigned long>(mem);
  // These addresses and the record have to be in place before init_modules_infos runs, which works
  // from them. They describe the image at `mem` and not at its link address, so the checks below
  // also show that the tables can be used wherever the image lies.
  Host::link().image_start = run_at;
  Host::link().module_data_end = run_at + img.size();
  image_info = info;
  init_modules_infos();

  // The call has replaced the link addresses from the build by those of the place the image runs
  // at.
  EXPECT_EQ(image_info.start_of_binary, run_at);
  EXPECT_EQ(image_info.end_of_binary, run_at + elf.bytes.size());
  EXPECT_EQ(image_info.module_data_start, run_at + l.payload);
  EXPECT_EQ(reinterpret_cast<unsigned long>(mod_header), run_at + l.header);
  EXPECT_STREQ(mod_info_mbi_cmdline(mod_header), Example_cmdline);
  ASSERT_EQ(mod_end_iter() - module_infos, long(Num_example));
  for (size_t i = 0; i < Num_example; ++i)
    {
      Mod_info const &m = module_infos[i];
      SCOPED_TRACE("module " + std::to_string(i));
      // The offsets relative to each record have become plain addresses, which is why the name and
      // the command line can be read through a pointer below.
      EXPECT_EQ(m.start, run_at + l.modules[i].contents);
      EXPECT_EQ(reinterpret_cast<char const *>(m.name), Example_modules[i].name());
      EXPECT_EQ(reinterpret_cast<char const *>(m.cmdline), Example_modules[i].cmdline());
      EXPECT_EQ(memcmp(reinterpret_cast<void const *>(m.start), files[i].data(), m.size), 0);
    }
  // The highest address of the table's data is the end of the strings; the module contents behind
  // it do not count.
  EXPECT_EQ(modinfo_max_payload_addr, run_at + l.strings_end);
  // The module table's pointers lead into this memory, so the checks have to come before it is
  // freed.
  free(mem);
}

TEST_F(Mkbootimage_build, PayloadStartsBehindTheLoadersEndSymbol)
{
  elf = read_elf(Standin);
  // The first case needs an _end that really lies behind the segments; were the loader to grow
  // past this address, the case would test nothing.
  ASSERT_LT(elf.end, 0x81004800u);
  struct Case
  {
    char const *what;
    uint32_t end_symbol; // 0: no symbol table at all
    uint32_t end;        // where the loader ends in the image
    bool end_slot;
  } const cases[] = {
    // The memory up to _end is the loader's too.
    { "_end beyond the loadable segments", 0x81004800, 0x81004800, true },
    // The loadable segments are the loader's whatever _end says.
    { "_end inside the loadable segments", elf.end - 0x100, elf.end, true },
    // Without symbols there is no _end and no end slot to fill.
    { "no symbol table", 0, elf.end, false },
  };
  std::string const loader = tmp.path() + "/changed.elf";
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      // The value 0 is no address here but selects the copy without a symbol table.
      if (c.end_symbol)
        write_elf_with_symbol(Standin, loader, "_end", c.end_symbol);
      else
        write_elf_without_symbols(Standin, loader);
      Outcome r = run({ Tool, "build", "-o", image, "--loader", loader, manifest });
      ASSERT_EQ(r.status, 0) << r.err;
      img = read_bytes(image);
      // The loader's copy differs from Standin in its symbol table alone, so the symbols read from
      // Standin still give the record's place, even in the case where the copy has none.
      info = get<Image_info>(img, elf.symbols.at("image_info") - elf.base);
      EXPECT_EQ(info.end_of_binary, c.end);
      // For the first case 0x81004800 rounds up to 0x81005000.
      EXPECT_EQ(info.module_data_start, align_page(c.end));
      // The memory between the last segment and _end has no contents in the ELF file; the image
      // has to hold zeros there, since its bytes are laid out by address.
      EXPECT_TRUE(all_zero(img, elf.bytes.size(), c.end - elf.base));
      // Without a slot the record holds 0 in place of its address.
      EXPECT_EQ(info.bin_addr_end_bin, c.end_slot ? elf.symbols.at("crt_end_bin") : 0u);
      // inspect has to accept the image in all three cases, including the one with no end slot.
      EXPECT_EQ(run({ Tool, "inspect", image }).status, 0);
    }
}

TEST_F(Mkbootimage_build, FileNamesTheImageAZimage)
{
  build_valid();
  // An outside judge of the header: file recognises a zImage by the magic at offset 0x24. The
  // option -b leaves the file name out of its answer.
  Outcome r = run({ "file", "-b", image });
  EXPECT_EQ(r.out, "Linux kernel ARM boot executable zImage (little-endian)\n");
}

// Both builds run under the SOURCE_DATE_EPOCH that build_valid sets, and the whole image is
// compared, so any other value that changes from run to run, be it in the padding or in the
// attributes, would show.
TEST_F(Mkbootimage_build, SameSourceDateGivesTheSameImage)
{
  build_valid();
  Bytes const first = img;
  build_valid();
  EXPECT_EQ(img, first);
}

TEST_F(Mkbootimage_build, LoaderCommandLineIsBootstrapWithoutAnEntry)
{
  // The smallest manifest the tool takes: a kernel entry and nothing else.
  write_text(manifest, "kernel bin/kernel\n");
  ASSERT_EQ(build().status, 0);
  img = read_bytes(image);
  elf = read_elf(Standin);
  info = get<Image_info>(img, elf.symbols.at("image_info") - elf.base);
  auto hdr = get<Mod_header>(img, info.module_header);
  EXPECT_EQ(cstring(img, info.module_header + hdr.mbi_cmdline), "bootstrap");
  EXPECT_EQ(hdr.num_mods, 1u);
}

// The value on the line "  KEY   VALUE" of a text listing, from `from` on.
std::string listed(std::string const &out, std::string const &key, size_t from = 0)
{
  // `from` lets a caller start at one module's heading, as keys like "size" come once per module.
  // The first match from there counts. It must not be npos, for which substr throws, so callers
  // check the position they found first.
  std::istringstream in(out.substr(from));
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, key.size() + 3, "  " + key + " ") == 0)
      {
        size_t v = line.find_first_not_of(' ', key.size() + 2);
        return v == std::string::npos ? "" : line.substr(v);
      }
  // Never a value of the listing, so the failing comparison names the key that was not there.
  return "<no " + key + ">";
}

TEST_F(Mkbootimage_build, InspectListsWhatTheManifestSays)
{
  build_valid();
  Outcome r = run({ Tool, "inspect", image });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // rfind with position 0 tests for a prefix: it can match at the very start or not at all.
  EXPECT_EQ(r.out.rfind("image " + image + ", " + std::to_string(img.size()) + " bytes\n", 0), 0u)
      << r.out;
  EXPECT_EQ(listed(r.out, "version"), "2");
  EXPECT_EQ(listed(r.out, "num_mods"), "7");
  EXPECT_EQ(listed(r.out, "loader cmdline"), Example_cmdline);
  EXPECT_EQ(listed(r.out, "nqi:PT"), "standin");
  for (size_t i = 0; i < Num_example; ++i)
    {
      Module_file const &f = Example_modules[i];
      SCOPED_TRACE(f.file);
      // The line break belongs to the text searched for, so that "module 1" cannot match the
      // heading of a module numbered 10 or above.
      size_t const at = r.out.find("module " + std::to_string(i) + "\n");
      ASSERT_NE(at, std::string::npos);
      std::string const md5 = md5sum(dir + "/" + f.file);
      EXPECT_EQ(listed(r.out, "kind", at), f.keyword);
      // The header has 56 bytes and each record 96, so this is the record's offset in the file;
      // with its start field added it gives the offset that inspect prints.
      uint64_t const rec = info.module_header + 56 + 96 * i;
      char offset[32];
      snprintf(offset, sizeof(offset), "0x%llx",
               (unsigned long long)(rec + get<Mod_info>(img, rec).start));
      EXPECT_EQ(listed(r.out, "offset", at), offset);
      // More text follows the number on the size line, so only the part up to the first blank is
      // compared.
      EXPECT_EQ(listed(r.out, "size", at).substr(0, listed(r.out, "size", at).find(' ')),
                std::to_string(f.size));
      EXPECT_EQ(listed(r.out, "name", at), f.name());
      EXPECT_EQ(listed(r.out, "cmdline", at), f.cmdline());
      EXPECT_EQ(listed(r.out, "md5sum_compr", at), md5 + " (matches)");
      EXPECT_EQ(listed(r.out, "md5sum_uncompr", at), md5 + " (matches)");
    }
}

TEST_F(Mkbootimage_build, InspectNamesTheWidthAndArchitectureTheFlagsGive)
{
  // Bit 0 the width, bits 1 to 3 the architecture; a bit above them is neither.
  build_valid();
  uint64_t const at = elf.symbols.at("image_info") - elf.base;
  struct
  {
    // As examples, 0xb is binary 1011: bit 0 is set for 64-bit, and bits 1 to 3 give 5, shown as
    // riscv. 0xc is 1100: 32-bit, and 6 is an architecture inspect has no name for. 0x12 has bit 4
    // set, which changes nothing beside the number shown.
    uint64_t flags;
    char const *shown;
  } const cases[] = {
    { 0x2, "0x2 (arm, 32-bit)" }, // as build writes it
    { 0x3, "0x3 (arm, 64-bit)" },   { 0x0, "0x0 (x86, 32-bit)" },
    { 0xb, "0xb (riscv, 64-bit)" }, { 0xc, "0xc (unknown architecture, 32-bit)" },
    { 0x12, "0x12 (arm, 32-bit)" },
  };
  EXPECT_EQ(info.flags, 2u);
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.shown);
      // Each case starts from the valid image, so no case sees the flags of the one before.
      Bytes b = img;
      set<uint64_t>(b, at + offsetof(Image_info, flags), c.flags);
      write_bytes(image, b);
      Outcome r = run({ Tool, "inspect", image });
      // An architecture without a name is shown as such but is no problem: the status stays 0.
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(listed(r.out, "flags"), c.shown);
    }
}

TEST_F(Mkbootimage_build, InspectJsonListsWhatTheManifestSays)
{
  build_valid();
  Outcome r = run({ Tool, "inspect", image, "--json" });
  ASSERT_EQ(r.status, 0) << r.err;
  Json doc;
  ASSERT_TRUE(Json_parser(r.out).parse(&doc)) << r.out;
  EXPECT_TRUE(doc["ok"].b);
  EXPECT_EQ(doc["image"].s, image);
  // Numbers come out of the JSON as numbers and not as hexadecimal text, so they compare directly
  // with the values in the record.
  EXPECT_EQ(doc["size"].n, img.size());
  EXPECT_EQ(doc["image_info"]["version"].n, 2u);
  EXPECT_EQ(doc["image_info"]["flags"].n, 2u);
  EXPECT_EQ(doc["image_info"]["module_header"].n, info.module_header);
  // The end slot holds a board address, hence the link address added to the file's size.
  EXPECT_EQ(doc["image_info"]["end_slot"].n, 0x81000000u + img.size());
  EXPECT_EQ(doc["module_header"]["cmdline"].s, Example_cmdline);
  EXPECT_EQ(doc["attributes"]["nqi:loadaddr"].s, "0x81000000");
  ASSERT_EQ(doc["modules"].items.size(), Num_example);
  for (size_t i = 0; i < Num_example; ++i)
    {
      Module_file const &f = Example_modules[i];
      Json const &m = doc["modules"][i];
      SCOPED_TRACE(f.file);
      std::string const md5 = md5sum(dir + "/" + f.file);
      EXPECT_EQ(m["index"].n, i);
      EXPECT_EQ(m["kind"].s, f.keyword);
      EXPECT_EQ(m["offset"].n % 4096, 0u);
      EXPECT_EQ(m["size"].n, f.size);
      EXPECT_EQ(m["name"].s, f.name());
      EXPECT_EQ(m["cmdline"].s, f.cmdline());
      EXPECT_EQ(m["md5sum_compr"].s, md5);
      EXPECT_EQ(m["md5sum_uncompr"].s, md5);
      EXPECT_TRUE(m["md5_matches"].b);
      // The offset in the JSON counts from the start of the file, so it can be used directly to
      // cut the module's contents out of the image.
      EXPECT_EQ(Bytes(img.begin() + m["offset"].n, img.begin() + m["offset"].n + f.size), files[i]);
    }
}

// Start from a valid image, break one thing, expect inspect to say what and fail.
struct Corruption
{
  char const *fault;
  // Changes `img`, a copy of the valid image. `info` is the valid record and `info_at` its offset,
  // so a change can work from the right positions even after it has damaged the copy.
  std::function<void(Bytes &img, Image_info const &info, uint64_t info_at)> apply;
  // The error output, line by line: each starts "mkbootimage: IMAGE: " and the text given.
  std::vector<std::string> lines;
};

// An address or offset as the tool's messages give it.
std::string hex_of(uint64_t v)
{
  // Prints zero as "0x0", unlike text_hex.
  char b[24];
  snprintf(b, sizeof(b), "0x%llx", (unsigned long long)v);
  return b;
}

// The offset of module i's record: behind the header's 56 bytes, 96 bytes each. Module 2's record
// is 56 + 192 = 248 bytes behind the header.
uint64_t record_at(Image_info const &info, unsigned i)
{
  return info.module_header + 56 + 96 * i;
}

TEST_F(Mkbootimage_build, InspectAndExtractFailOnABrokenImage)
{
  build_valid();
  uint64_t const info_at = elf.symbols.at("image_info") - elf.base;
  // Where things are: the image's end on the board, module i's record, contents and digest.
  auto end = [](uint64_t size) { return hex_of(0x81000000 + size); };
  // These helpers read the valid image, which stays unchanged throughout the test, so the expected
  // lines can name the true positions and digests.
  auto record = [&](unsigned i) { return record_at(info, i); };
  auto contents = [&](unsigned i) { return record(i) + get<Mod_info>(img, record(i)).start; };
  auto digest = [&](unsigned i) {
    return cstring(img, record(i) + get<Mod_info>(img, record(i)).md5sum_compr);
  };
  // The lines for module i's contents that no longer match its two recorded digests; the
  // digest of the changed contents is not stated.
  auto mismatch = [&](unsigned i) {
    // Each line ends at the opening bracket. The comparison below is one of prefixes, so the
    // digest behind the bracket may be anything.
    return std::vector<std::string>{
      "module " + std::to_string(i) + ": stored digest " + digest(i)
          + " does not match the contents (",
      "module " + std::to_string(i) + ": uncompressed digest " + digest(i)
          + " does not match the contents (",
    };
  };
  auto with = [](std::vector<std::string> lines, std::string const &more) {
    lines.push_back(more);
    return lines;
  };
  // Module 0's size made to reach `beyond` bytes past the start of module 1's contents.
  auto module_0_up_to_module_1 = [](uint64_t beyond) {
    // The size becomes the distance between the starts of the two contents plus `beyond`: with 0
    // module 0 ends exactly where module 1 starts, with 1 they share one byte. The two cases that
    // use it thus sit on either side of the limit.
    return [beyond](Bytes &b, Image_info const &i, uint64_t) {
      uint64_t const r0 = record_at(i, 0), r1 = record_at(i, 1);
      uint64_t const next = r1 + get<Mod_info>(b, r1).start;
      set<uint32_t>(b, r0 + offsetof(Mod_info, size),
                    uint32_t(next - (r0 + get<Mod_info>(b, r0).start) + beyond));
    };
  };
  Corruption const cases[] = {
    { "ContentsChanged",
      [](Bytes &b, Image_info const &i, uint64_t) {
        uint64_t r = record_at(i, 3);
        // One bit in the module's contents is flipped; nothing in the table changes, so both
        // digest comparisons have to notice it.
        b[r + get<Mod_info>(b, r).start + 100] ^= 0x40;
      },
      mismatch(3) },
    { "StoredDigestChanged",
      [](Bytes &b, Image_info const &i, uint64_t) {
        uint64_t r = record_at(i, 1);
        uint64_t d = r + get<Mod_info>(b, r).md5sum_compr;
        // Another hexadecimal digit, so that the digest stays well formed and just the comparison
        // fails. The message gives the changed digest first and then the one of the contents,
        // which here is the digest the image had before.
        b[d] = b[d] == '0' ? '1' : '0';
      },
      { "module 1: stored digest "
        + std::string(digest(1)).replace(0, 1, digest(1)[0] == '0' ? "1" : "0")
        + " does not match the contents (" + digest(1) + ")" } },
    { "DigestNotHex",
      [](Bytes &b, Image_info const &i, uint64_t) {
        uint64_t r = record_at(i, 2);
        // A capital X is no lowercase hexadecimal digit. Two lines follow, one on the form of the
        // digest and one on the comparison, which is made all the same.
        b[r + get<Mod_info>(b, r).md5sum_uncompr + 5] = 'X';
      },
      { "module 2: uncompressed digest '" + std::string(digest(2)).replace(5, 1, "X")
            + "' is not 32 lowercase hexadecimal digits",
        "module 2: uncompressed digest " + std::string(digest(2)).replace(5, 1, "X")
            + " does not match the contents (" + digest(2) + ")" } },
    { "DigestOutsideTheImage",
      [](Bytes &b, Image_info const &i, uint64_t) {
        // The field counts from the record, so the size of the image as its value points behind
        // the image by as much as the record lies inside it. The digest then reads as empty, which
        // explains the two blanks in a row in the second line.
        set<uint64_t>(b, record_at(i, 2) + offsetof(Mod_info, md5sum_compr), b.size());
      },
      { "module 2: digest at " + hex_of(record(2) + img.size())
            + " is not a string inside the image",
        "module 2: stored digest  does not match the contents (" + digest(2) + ")" } },
    { "HeaderBeyondTheImage",
      [](Bytes &b, Image_info const &, uint64_t at) {
        // module_header counts from the image's start, so this lies 64 bytes past the end. There
        // is nothing to read there, and the one line is all that is reported.
        set<uint64_t>(b, at + offsetof(Image_info, module_header), b.size() + 64);
      },
      { "module header at " + hex_of(img.size() + 64) + " runs past the image's end" } },
    { "HeaderMisaligned",
      [](Bytes &b, Image_info const &i, uint64_t at) {
        // Four bytes further the magic no longer matches. The line on the command line is given
        // only up to its address, because that comes out of bytes read at the wrong place.
        set<uint64_t>(b, at + offsetof(Image_info, module_header), i.module_header + 4);
      },
      { "module header at " + hex_of(info.module_header + 4) + " is not 8-byte aligned",
        "module header at " + hex_of(info.module_header + 4) + " lacks the header magic",
        "loader command line at ", "no kernel module" } },
    { "TooManyModules",
      [](Bytes &b, Image_info const &i, uint64_t) {
        // One more than the 128 the loader takes. The error stands alone: the records behind the
        // header are not reported on.
        set<uint32_t>(b, i.module_header + offsetof(Mod_header, num_mods), 129);
      },
      { "129 modules: the loader takes at most 128" } },
    { "RecordMagicBroken",
      [](Bytes &b, Image_info const &i, uint64_t) { b[record_at(i, 4) + 3] = 'x'; },
      { "module 4: record at " + hex_of(record(4)) + " lacks the record magic" } },
    { "NameOutsideTheImage",
      [](Bytes &b, Image_info const &i, uint64_t) {
        // As with the digest above, the image's size as a relative value leads outside the image
        // from any record.
        set<uint64_t>(b, record_at(i, 5) + offsetof(Mod_info, name), b.size());
      },
      { "module 5: name at " + hex_of(record(5) + img.size())
        + " is not a string inside the image" } },
    { "ContentsOffThePage",
      [](Bytes &b, Image_info const &i, uint64_t) {
        uint64_t r = record_at(i, 6);
        // The contents then seem to start 8 bytes early, in the padding. The wrong bytes are
        // digested, so the two mismatches come along with the line on the boundary.
        set<uint64_t>(b, r + offsetof(Mod_info, start), get<Mod_info>(b, r).start - 8);
      },
      with(mismatch(6), "module 6: contents at " + hex_of(contents(6) - 8)
                            + " do not start at a 4096-byte boundary") },
    { "ContentsOverlap",
      [](Bytes &b, Image_info const &i, uint64_t) {
        uint64_t r = record_at(i, 1);
        // The contents of modules 1 and 2 start 0x7000 bytes apart, so 0x7001 overlaps by a single
        // byte. Only the stored digest is reported: with a size that differs from the uncompressed
        // one, the module counts as compressed, and the uncompressed digest is not held against
        // these bytes.
        set<uint32_t>(b, r + offsetof(Mod_info, size), 0x7001);
      },
      { mismatch(1)[0], "modules 1 and 2 overlap" } },
    { "LowestContentsOverlapTheNext",
      module_0_up_to_module_1(1),
      { mismatch(0)[0], "modules 0 and 1 overlap" } },
    { "LowestContentsEndWhereTheNextStarts", module_0_up_to_module_1(0), { mismatch(0)[0] } },
    { "KindUnknown",
      [](Bytes &b, Image_info const &i, uint64_t) {
        set<uint64_t>(b, record_at(i, 4) + offsetof(Mod_info, flags), 5);
      },
      { "module 4: unknown kind 5" } },
    { "NoKernel",
      [](Bytes &b, Image_info const &i, uint64_t) {
        // Kind 0 is a valid one, so the record itself draws no complaint; what is missing is a
        // kernel in the table.
        set<uint64_t>(b, record_at(i, 0) + offsetof(Mod_info, flags), 0);
      },
      { "no kernel module" } },
    { "RecordNotFilledIn",
      [](Bytes &b, Image_info const &, uint64_t at) {
        // Version 0 is what the record has in a loader that no build has filled in. inspect
        // reports this one line and does not go on to the offsets.
        set<uint32_t>(b, at + offsetof(Image_info, version), 0);
      },
      { "image information record not filled in" } },
    { "AttributeEntryBroken",
      [](Bytes &b, Image_info const &i, uint64_t) { b[i.attrs + 4] = 0x55; },
      { "attribute block entry at +0x4 starts with 0x55, not 0x80" } },
    // The image ends on a whole entry head that announces no key and no value: the entry fits.
    { "ImageEndsOnAnEmptyAttributeEntry",
      [](Bytes &b, Image_info const &i, uint64_t) {
        // Four bytes of magic and three of the entry's head remain, and both lengths are set to
        // zero. Cutting the file also leaves the two end addresses and the table's position wrong,
        // which gives the other lines.
        b.resize(i.attrs + 7);
        b[i.attrs + 5] = b[i.attrs + 6] = 0;
      },
      { "zImage end address " + end(img.size()) + " is not the image's end " + end(info.attrs + 7),
        "end slot holds " + end(img.size()) + ", not the image's end " + end(info.attrs + 7),
        "attribute key '' does not begin with \"nqi:\"",
        "module header at " + hex_of(info.module_header) + " runs past the image's end" } },
    // Two bytes of an entry's three-byte head: the entry does not fit.
    { "ImageEndsInsideAnAttributeEntryHead",
      [](Bytes &b, Image_info const &i, uint64_t) { b.resize(i.attrs + 6); },
      { "zImage end address " + end(img.size()) + " is not the image's end " + end(info.attrs + 6),
        "end slot holds " + end(img.size()) + ", not the image's end " + end(info.attrs + 6),
        "attribute block entry at +0x4 runs past the end",
        "module header at " + hex_of(info.module_header) + " runs past the image's end" } },
    { "EndWordWrong",
      [](Bytes &b, Image_info const &, uint64_t) { set<uint32_t>(b, 0x2C, 0x81000000); },
      { "zImage end address 0x81000000 is not the image's end " + end(img.size()) } },
    { "Truncated",
      [](Bytes &b, Image_info const &, uint64_t) { b.resize(b.size() - 100); },
      { "zImage end address " + end(img.size()) + " is not the image's end "
            + end(img.size() - 100),
        "end slot holds " + end(img.size()) + ", not the image's end " + end(img.size() - 100),
        "module 6: contents " + hex_of(contents(6)) + "+"
            + hex_of(get<Mod_info>(img, record(6)).size) + " run past the image's end" } },
  };
  std::string const broken = tmp.path() + "/broken.img";
  for (Corruption const &c : cases)
    {
      SCOPED_TRACE(c.fault);
      // A fresh copy for each case, so the faults do not add up.
      Bytes b = img;
      c.apply(b, info, info_at);
      write_bytes(broken, b);
      // The problems go to standard error in the same words with and without --json. The option
      // stands in front of the image here and behind it in InspectJsonListsWhatTheManifestSays;
      // both orders have to work.
      for (bool json : { false, true })
        {
          Outcome r = json ? run({ Tool, "inspect", "--json", broken })
                           : run({ Tool, "inspect", broken });
          EXPECT_EQ(r.status, 1);
          std::istringstream err(r.err);
          std::vector<std::string> got;
          for (std::string l; std::getline(err, l);)
            got.push_back(l);
          // The number of lines is checked before the lines are compared, so an additional problem
          // fails the test as much as a missing one, and the loop below cannot run past the
          // expected list.
          ASSERT_EQ(got.size(), c.lines.size()) << r.err;
          for (size_t n = 0; n < got.size(); ++n)
            {
              std::string const head = "mkbootimage: " + broken + ": " + c.lines[n];
              EXPECT_EQ(got[n].compare(0, head.size(), head), 0) << got[n];
            }
          if (json)
            {
              Json doc;
              EXPECT_TRUE(Json_parser(r.out).parse(&doc)) << r.out;
              // A broken image still gives a complete JSON document. The kind is checked as well
              // as the value, so that an "ok" that is no boolean does not pass for false.
              EXPECT_EQ(doc["ok"].kind, Json::Bool);
              EXPECT_FALSE(doc["ok"].b);
            }
        }
      // extract refuses it with the very lines inspect prints, and makes no folder.
      Outcome const listed = run({ Tool, "inspect", broken });
      Outcome const x = run({ Tool, "extract", broken, tmp.path() + "/out" });
      EXPECT_EQ(x.status, 1);
      EXPECT_EQ(x.err, listed.err);
      EXPECT_EQ(x.out, "");
      EXPECT_FALSE(exists(tmp.path() + "/out"));
    }
}

// A file without an image information record, or too short for the zImage header: what
// there is of the header, the one problem, and no record or table behind it.
TEST_F(Mkbootimage_build, InspectShowsOnlyTheHeaderOfAFileThatIsNoImage)
{
  build_valid();
  Bytes no_record = img;
  // One changed byte of the record's magic is enough for the record not to be found, while the
  // zImage header in front of it stays valid and is still shown.
  no_record[elf.symbols.at("image_info") - elf.base] = 'x';
  struct Case
  {
    Bytes bytes;
    std::string header, problem;
  } const cases[] = {
    { no_record,
      "  magic                   0x16f2818\n  start                   0x81000000\n"
      "  end                     "
          + hex_of(0x81000000 + img.size()) + "\n",
      "no image information record" },
    { Bytes(img.begin(), img.begin() + 0x20),
      "  magic                   0x0\n  start                   0x0\n  end                     "
      "0x0\n",
      "too short for a zImage header" },
  };
  std::string const file = tmp.path() + "/file.img";
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.problem);
      write_bytes(file, c.bytes);
      Outcome r = run({ Tool, "inspect", file });
      EXPECT_EQ(r.status, 1);
      // The whole output is compared, which rules out that anything of a record or a module table
      // is printed behind the header.
      EXPECT_EQ(r.out, "image " + file + ", " + std::to_string(c.bytes.size())
                           + " bytes\nzImage header\n" + c.header);
      EXPECT_EQ(r.err, "mkbootimage: " + file + ": " + c.problem + "\n");
      r = run({ Tool, "inspect", "--json", file });
      Json doc;
      ASSERT_TRUE(Json_parser(r.out).parse(&doc)) << r.out;
      // The JSON keeps the key "image_info" with a null, and lists the problem in the same words
      // as standard error.
      EXPECT_EQ(doc["image_info"].kind, Json::Null) << r.out;
      ASSERT_EQ(doc["problems"].items.size(), 1u);
      EXPECT_EQ(doc["problems"][0].s, c.problem);
    }
}

TEST_F(Mkbootimage_build, InspectShowsControlCharactersOfTheImageEscaped)
{
  // A digest with a line break and a command line with an escape character: each problem
  // stays one line, and neither character reaches the terminal raw.
  build_valid();
  uint64_t const r2 = record_at(info, 2);
  // A raw line break here would split the message and let its second half look like a message of
  // its own.
  img[r2 + get<Mod_info>(img, r2).md5sum_uncompr + 5] = '\n';
  uint64_t const r1 = record_at(info, 1);
  // Replaces the "s" of "sigma0", so the command line becomes the escape character followed by
  // "igma0".
  img[r1 + get<Mod_info>(img, r1).cmdline] = '\x1b';
  write_bytes(image, img);

  Outcome r = run({ Tool, "inspect", image });
  EXPECT_EQ(r.status, 1);
  std::string const head = "mkbootimage: " + image + ": ";
  std::istringstream err(r.err);
  std::vector<std::string> lines;
  for (std::string l; std::getline(err, l);)
    lines.push_back(l);
  // Two lines for the one digest: it is not well formed, and it does not match. The command line
  // with the control character is no problem to inspect and adds none.
  ASSERT_EQ(lines.size(), 2u) << r.err;
  for (std::string const &l : lines)
    EXPECT_EQ(l.compare(0, head.size(), head), 0) << l;
  EXPECT_NE(lines[0].find("module 2: uncompressed digest '"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\\x0a"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("module 2: uncompressed digest"), std::string::npos) << lines[1];
  // The listing shows the character as the four characters \x1b, and the raw one must not occur
  // anywhere in the output.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(listed(r.out, "cmdline", r.out.find("module 1\n")), "\\x1bigma0");
}

// ---- extract ---------------------------------------------------------------------------------

// An image's module table as `inspect --json` shows it: the loader's command line, then one
// row per module of its kind, size, name, command line and both digests.
std::vector<std::string> table_of(std::string const &image)
{
  // Used to compare an image with the one built again from its extracted files. Offsets, dates and
  // the other attributes are left out on purpose, as they may differ between two such images. Row
  // 0 is the loader's command line, so module i is in row i + 1.
  Outcome r = run({ Tool, "inspect", "--json", image });
  EXPECT_EQ(r.status, 0) << r.err;
  Json doc;
  EXPECT_TRUE(Json_parser(r.out).parse(&doc)) << r.out;
  std::vector<std::string> rows = { doc["module_header"]["cmdline"].s };
  for (Json const &m : doc["modules"].items)
    rows.push_back(m["kind"].s + " | " + std::to_string(m["size"].n) + " | " + m["name"].s + " | "
                   + m["cmdline"].s + " | " + m["md5sum_compr"].s + " | " + m["md5sum_uncompr"].s);
  return rows;
}

// Every entry under `dir` as a path relative to it, folders with a trailing slash; sorted.
std::vector<std::string> tree(std::string const &dir, std::string const &prefix = "")
{
  std::vector<std::string> all;
  for (std::string const &e : folder_entries(dir))
    {
      struct stat st;
      std::string const p = dir + "/" + e;
      // lstat does not follow links, so a symbolic link to a folder is listed without a slash and
      // not entered. Tests use this to tell a folder from a link put in its place.
      bool const folder = lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      all.push_back(prefix + e + (folder ? "/" : ""));
      if (folder)
        for (std::string const &sub : tree(p, prefix + e + "/"))
          all.push_back(sub);
    }
  // Sorted as a whole once the subfolders' entries are in, so that the result does not depend on
  // the order in which the folder is read.
  std::sort(all.begin(), all.end());
  return all;
}

TEST(Mkbootimage, ExtractOfTheDemoImageBuildsTheSameTable)
{
  // This test uses the example and the loader of the board build and not the fixture's system,
  // which is why it checks for the loader itself.
  std::string const demo = NQ_BOARD_DIR "/examples", loader = NQ_BOARD_DIR "/server/bootstrap.elf";
  ASSERT_TRUE(exists(loader)) << loader << " is missing: build the board first";
  Temp_dir tmp;
  std::string const image = tmp.path() + "/demo.img", out = tmp.path() + "/demo";
  std::string const again = tmp.path() + "/again.img";
  Outcome r = run({ Tool, "build", "-o", image, "--loader", loader, demo + "/demo.manifest" });
  ASSERT_EQ(r.status, 0) << r.err;

  r = run({ Tool, "extract", image, out });
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the count and the manifest are named: each module kept its own name, and a note would
  // follow for one that could not.
  EXPECT_EQ(r.out, out + ": 5 modules and image.manifest\n");
  EXPECT_EQ(r.err, "");
  std::vector<std::string> const files
      = { "demo.cfg",          "demo_hello.elf",  "demo_kernel.elf",
          "demo_roottask.elf", "demo_sigma0.elf", "image.manifest" };
  EXPECT_EQ(tree(out), files);
  for (std::string const &f : files)
    if (f != "image.manifest")
      {
        // The manifest is left out, since extract writes one of its own and under another name;
        // its effect is tested by building from it.
        EXPECT_EQ(read_bytes(out + "/" + f), read_bytes(demo + "/" + f)) << f;
      }

  r = run({ Tool, "build", "-o", again, "--loader", loader, out + "/image.manifest" });
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> const table = table_of(image);
  // The loader's command line and five modules.
  ASSERT_EQ(table.size(), 6u);
  EXPECT_EQ(table[0], "bootstrap -modaddr 0x01100000");
  EXPECT_EQ(table_of(again), table);
  // Neither command may leave a temporary file beside its output.
  EXPECT_EQ(folder_entries(tmp.path()),
            (std::vector<std::string>{ "again.img", "demo", "demo.img" }));
}

// Room for new strings in an image: the zero bytes behind module 0's contents.
class String_room
{
public:
  // Module contents start on page boundaries, so the bytes from the end of module 0 up to the next
  // boundary belong to no module and to no digest. Strings put there leave the rest of the image
  // sound. Contents that end on a boundary would leave no room at all.
  String_room(Bytes const &img, Image_info const &info)
  {
    uint64_t const r = record_at(info, 0);
    Mod_info const m = get<Mod_info>(img, r);
    _at = r + m.start + m.size;
    _end = align_page(_at);
  }

  // Points the string field at `field` of the record or header at `base` (relative
  // addressing) at a new string `s`.
  void point(Bytes &img, uint64_t base, size_t field, std::string const &s)
  {
    // The NUL has to fit too, and a string may end exactly at `_end`. Going further would
    // overwrite the start of module 1.
    ASSERT_LE(_at + s.size() + 1, _end) << "no room for '" << s << "'";
    memcpy(img.data() + _at, s.c_str(), s.size() + 1);
    // The value stored is the distance from `base`, the record or header that holds the field.
    // Module contents lie behind both, so the difference is never negative.
    set<uint64_t>(img, base + field, _at - base);
    _at += s.size() + 1;
  }

private:
  // Offsets in the image: the next free byte, which moves on with each string, and the exclusive
  // end of the room.
  uint64_t _at, _end;
};

// A name the image gives a module, and where extract puts the module's contents.
struct Name_case
{
  // The module's place in the table; it also decides the made-up name, such as "module-4".
  unsigned index;
  std::string name;
  std::string file; // in the folder
  bool renamed;     // a rebuilt image names the module after its file
  std::string note; // what the manifest says behind "# module N: its name 'NAME' "
};

TEST_F(Mkbootimage_build, ExtractWritesEveryModuleInsideTheFolderWhateverItsName)
{
  // The example system with ten more entries of demo.cfg: seventeen modules, whose names and
  // command lines are then replaced.
  {
    // Appending keeps the seven entries of the example as modules 0 to 6; the new ones are 7 to
    // 16.
    std::ofstream m(manifest, std::ios::app);
    for (int i = 0; i < 10; ++i)
      m << "module demo.cfg\n";
  }
  build_valid();
  std::string const abs = tmp.path() + "/abs";
  // Builds the note for a module whose name cannot be used: the reason, then the file it is
  // written to, whose name a later build will give the module.
  auto renamed = [](std::string const &why, std::string const &file) {
    return why + "; written as " + file + ", the name a build of this manifest gives it";
  };
  // Module 5 has no case: it keeps "demo.cfg", which is what module 13 then runs into. Module 1
  // would be written as "module-1", but module 15 has that as its real name, so it becomes
  // "module-1-2". A name that is valid but taken is kept by means of a folder, and only one that
  // cannot be a file here is replaced.
  Name_case const cases[] = {
    { 0, "kernel -x", "module-0", true,
      renamed("holds a blank, which a manifest's FILE cannot", "module-0") },
    { 1, "", "module-1-2", true, renamed("is empty", "module-1-2") },
    { 2, abs, "module-2", true, renamed("is an absolute path", "module-2") },
    { 3, "..", "module-3", true, renamed("holds \"..\"", "module-3") },
    { 4, "a/../b", "module-4", true, renamed("holds \"..\"", "module-4") },
    { 6, "../outside", "module-6", true, renamed("holds \"..\"", "module-6") },
    { 7, "a/b", "module-7", true, renamed("holds a slash", "module-7") },
    { 8, ".", "module-8", true, renamed("is \".\"", "module-8") },
    { 9, "esc\x1b[2J\n", "module-9", true, renamed("holds a control character", "module-9") },
    { 10, "two words", "module-10", true,
      renamed("holds a blank, which a manifest's FILE cannot", "module-10") },
    { 11, "#hash", "module-11", true,
      renamed("holds '#', which starts a manifest comment", "module-11") },
    { 12, std::string(256, 'n'), "module-12", true,
      renamed("is longer than 255 bytes", "module-12") },
    { 13, "demo.cfg", "module-13/demo.cfg", false,
      "is module 5's too; written in the folder module-13, which keeps it" },
    { 14, "image.manifest", "module-14/image.manifest", false,
      "is the manifest's too; written in the folder module-14, which keeps it" },
    // A name like the ones extract makes up stays; module 1 gets another.
    { 15, "module-1", "module-1", false, "" },
    { 16, std::string(255, 'n'), std::string(255, 'n'), false, "" }, // the longest file name
  };
  String_room room(img, info);
  for (Name_case const &c : cases)
    {
      uint64_t const r = record_at(info, c.index);
      // Names and command lines change together, since extract refuses a command line that does
      // not begin with the module's name. The argument "-i" with the index makes each row of the
      // table distinct.
      room.point(img, r, offsetof(Mod_info, name), c.name);
      room.point(img, r, offsetof(Mod_info, cmdline), c.name + " -i" + std::to_string(c.index));
    }
  write_bytes(image, img);
  // The expected contents by module number: the example's seven files, then demo.cfg, which is
  // files[5], ten times over.
  Bytes const contents[17]
      = { files[0], files[1], files[2], files[3], files[4], files[5], files[6], files[5], files[5],
          files[5], files[5], files[5], files[5], files[5], files[5], files[5], files[5] };

  std::string const out = tmp.path() + "/out";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0); // an empty folder will do
  // Taken with the empty folder already there. Some of the names, such as the absolute path and
  // "../outside", would show up here if extract followed them.
  std::vector<std::string> const around = tree(tmp.path());
  Outcome r = run({ Tool, "extract", image, out });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // Nothing beside the folder changed, and in it there is what the cases say.
  std::vector<std::string> want = { "demo.cfg", "image.manifest" };
  for (Name_case const &c : cases)
    {
      size_t const slash = c.file.find('/');
      // A file in a folder of its own adds two entries to the listing, the folder with its slash
      // and the file.
      if (slash != std::string::npos)
        want.push_back(c.file.substr(0, slash + 1));
      want.push_back(c.file);
    }
  std::sort(want.begin(), want.end());
  std::vector<std::string> now = tree(tmp.path());
  // Drops what lies inside the folder but keeps the folder itself, so the rest can be compared
  // with the listing from before.
  now.erase(
      std::remove_if(now.begin(), now.end(),
                     [](std::string const &p) { return p.rfind("out/", 0) == 0 && p != "out/"; }),
      now.end());
  EXPECT_EQ(now, around);
  EXPECT_EQ(tree(out), want);
  EXPECT_EQ(read_bytes(out + "/demo.cfg"), contents[5]);

  // The manifest and the tool's output say where each name could not be kept.
  Bytes const written_manifest = read_bytes(out + "/image.manifest");
  std::string const text(written_manifest.begin(), written_manifest.end());
  // Only module 9's name is shown differently from how it is stored. An empty entry means that the
  // name is shown as it is; the entries not listed are empty as well.
  std::string const shown_names[17] = { "", "", "", "", "", "", "", "", "", "esc\\x1b[2J\\x0a" };
  for (Name_case const &c : cases)
    {
      SCOPED_TRACE("module " + std::to_string(c.index));
      EXPECT_EQ(read_bytes(out + "/" + c.file), contents[c.index]);
      std::string const name = shown_names[c.index].empty() ? c.name : shown_names[c.index];
      std::string const note
          = "module " + std::to_string(c.index) + ": its name '" + name + "' " + c.note;
      // A name that could be kept gets no comment in the manifest.
      if (c.note.empty())
        EXPECT_EQ(text.find("# module " + std::to_string(c.index) + ":"), std::string::npos);
      else
        {
          // The same note appears twice, as a comment line in the manifest and as an indented line
          // of the output. The line breaks on both sides make sure that it is one whole line, even
          // for the name that holds a line break.
          EXPECT_NE(text.find("\n# " + note + "\n"), std::string::npos) << text;
          EXPECT_NE(r.out.find("\n  " + note + "\n"), std::string::npos) << r.out;
        }
    }
  EXPECT_EQ(r.out.rfind(out + ": 17 modules and image.manifest\n", 0), 0u) << r.out;

  // Built again: the same table, but for the names the manifest gives anew.
  std::vector<std::string> expected = table_of(image);
  ASSERT_EQ(expected.size(), 18u);
  for (Name_case const &c : cases)
    if (c.renamed)
      {
        std::string &row = expected[1 + c.index];
        // A row holds the name and, right behind it, the command line that begins with it, so both
        // are replaced in one go. The "-i" argument behind them stays, which shows that the
        // arguments survive a change of name.
        std::string const was = " | " + c.name + " | " + c.name + " -i";
        size_t const at = row.find(was);
        ASSERT_NE(at, std::string::npos) << row;
        row.replace(at, was.size(), " | " + c.file + " | " + c.file + " -i");
      }
  std::string const again = tmp.path() + "/again.img";
  // The files in subfolders need no replacement: a build from the manifest gives those modules
  // their old names back.
  r = run({ Tool, "build", "-o", again, "--loader", Standin, out + "/image.manifest" });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(table_of(again), expected);
}

// Start from a sound image, change what a manifest cannot carry, expect extract to refuse it
// with one line and make no folder.
struct Uncarried
{
  char const *fault;
  // Changes a copy of the image. `room` belongs to that copy and provides the place for a new
  // string; a change of a plain field leaves it alone.
  std::function<void(Bytes &img, Image_info const &info, String_room &room)> apply;
  std::string message; // behind "mkbootimage: IMAGE: "
};

TEST_F(Mkbootimage_build, ExtractRefusesWhatAManifestCannotCarry)
{
  build_valid();
  // Each of these helpers returns the change to make. The values are captured by copy, because the
  // change runs long after the helper has returned.
  auto cmdline = [](unsigned i, std::string const &s) {
    return [i, s](Bytes &b, Image_info const &info, String_room &room) {
      room.point(b, record_at(info, i), offsetof(Mod_info, cmdline), s);
    };
  };
  auto loader_cmdline = [](std::string const &s) {
    return [s](Bytes &b, Image_info const &info, String_room &room) {
      room.point(b, info.module_header, offsetof(Mod_header, mbi_cmdline), s);
    };
  };
  auto kind = [](unsigned i, uint64_t k) {
    return [i, k](Bytes &b, Image_info const &info, String_room &) {
      // The flags field of a record holds the module's kind; as the two cases below show, 1 is a
      // kernel and 3 a roottask.
      set<uint64_t>(b, record_at(info, i) + offsetof(Mod_info, flags), k);
    };
  };
  std::string const blanks
      = "has blanks at the start or end of its arguments, which a manifest line drops; a "
        "manifest cannot carry it";
  Uncarried const cases[] = {
    { "CommandLineOfAnotherName", cmdline(3, "other -x"),
      "module 3: command line 'other -x' does not begin with 'network' and a blank; a manifest "
      "cannot carry it" },
    { "NameRunningOn", cmdline(3, "networking"),
      "module 3: command line 'networking' does not begin with 'network' and a blank; a "
      "manifest cannot carry it" },
    { "EmptyCommandLine", cmdline(3, ""),
      "module 3: command line '' does not begin with 'network' and a blank; a manifest cannot "
      "carry it" },
    { "TwoBlanks", cmdline(3, "network  -x"), "module 3: command line 'network  -x' " + blanks },
    { "TrailingBlank", cmdline(3, "network -x "),
      "module 3: command line 'network -x ' " + blanks },
    { "BlankAlone", cmdline(3, "network "), "module 3: command line 'network ' " + blanks },
    { "Tab", cmdline(3, "network -a\t-b"),
      "module 3: command line 'network -a\\x09-b' holds a control character; a manifest cannot "
      "carry it" },
    { "Hash", cmdline(3, "network -x#1"),
      "module 3: command line 'network -x#1' holds '#', which starts a manifest comment; a "
      "manifest cannot carry it" },
    { "SecondKernel", kind(4, 1),
      "module 4: a second kernel (the first is module 0); a manifest has one kernel entry" },
    { "SecondRoottask", kind(6, 3),
      "module 6: a second roottask (the first is module 2); a manifest has one roottask entry" },
    { "Compressed",
      [](Bytes &b, Image_info const &info, String_room &) {
        // 0x2972D is 169773, one more than the module's size of 169772. The difference alone marks
        // the module as stored compressed; its contents are not changed.
        set<uint32_t>(b, record_at(info, 2) + offsetof(Mod_info, size_uncompressed), 0x2972D);
      },
      "module 2: stored compressed (169772 bytes, 169773 uncompressed); build stores modules as "
      "they are" },
    { "LoaderCommandLineOfAnotherName", loader_cmdline("bootloader -x"),
      "the loader's command line 'bootloader -x' does not begin with 'bootstrap' and a blank; a "
      "manifest cannot carry it" },
    { "LoaderCommandLineWithHash", loader_cmdline("bootstrap -wait #1"),
      "the loader's command line 'bootstrap -wait #1' holds '#', which starts a manifest "
      "comment; a manifest cannot carry it" },
  };
  std::string const changed = tmp.path() + "/changed.img", out = tmp.path() + "/out";
  for (Uncarried const &c : cases)
    {
      SCOPED_TRACE(c.fault);
      Bytes b = img;
      // Made anew for each copy, so each case finds the whole room free.
      String_room room(b, info);
      c.apply(b, info, room);
      write_bytes(changed, b);
      Outcome const listed = run({ Tool, "inspect", changed });
      EXPECT_EQ(listed.status, 0) << listed.err; // sound: extract's own refusal
      Outcome const r = run({ Tool, "extract", changed, out });
      EXPECT_EQ(r.status, 1);
      // One line and no list: the refusal names the first thing that a manifest cannot express,
      // and nothing has been written by then.
      EXPECT_EQ(r.err, "mkbootimage: " + changed + ": " + c.message + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(exists(out));
    }
}

TEST_F(Mkbootimage_build, ExtractWritesOnlyIntoANewOrEmptyFolder)
{
  build_valid();
  std::string const used = tmp.path() + "/used", file = tmp.path() + "/file";
  std::string const link = tmp.path() + "/link", empty = tmp.path() + "/empty";
  ASSERT_EQ(mkdir(used.c_str(), 0755), 0);
  write_text(used + "/notes", "mine\n");
  write_text(file, "mine\n");
  ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
  // The link leads to an empty folder, which extract would take if it were given directly; the
  // case shows that the link itself is refused.
  ASSERT_EQ(symlink(empty.c_str(), link.c_str()), 0);
  struct
  {
    std::string dir, message;
  } const cases[] = {
    { used, "is not empty; extract writes into a new or an empty folder" },
    { used + "/", "is not empty; extract writes into a new or an empty folder" },
    { file, "is not a folder" },
    { link, "is a symbolic link; give the folder itself" },
    { tmp.path() + "/none/out", "cannot create the folder: No such file or directory" },
  };
  // Includes the contents of the folders, so a file written into "used" or through the link would
  // show.
  std::vector<std::string> const before = tree(tmp.path());
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.dir);
      Outcome const r = run({ Tool, "extract", image, c.dir });
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "mkbootimage: " + c.dir + ": " + c.message + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(tree(tmp.path()), before);
    }

  // A wrong number of operands is a usage error with status 2, while an operand that cannot be
  // used gives status 1.
  for (std::vector<std::string> const &args :
       { std::vector<std::string>{ Tool, "extract", image },
         std::vector<std::string>{ Tool, "extract", image, empty, empty } })
    {
      Outcome const r = run(args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err.rfind("mkbootimage: extract needs an IMAGE and a DIR\nusage: ", 0), 0u)
          << r.err;
    }
  // The image is read before the folder is touched, so the empty folder stays empty.
  Outcome const r = run({ Tool, "extract", tmp.path() + "/absent.img", empty });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mkbootimage: " + tmp.path() + "/absent.img: No such file or directory\n");
  EXPECT_EQ(tree(tmp.path()), before);
}

TEST_F(Mkbootimage_build, FailedExtractLeavesNothingBehind)
{
  // sigma0's and demo.cfg's files are written, the kernel's is too large for the limit. The
  // limit's signal is left at its default action, which ends a process that writes past it.
  write_text(manifest, "kernel bin/sigma0\nmodule demo.cfg\nmodule bin/kernel\n");
  build_valid();
  std::string const out = tmp.path() + "/out";
  for (bool existing : { false, true })
    {
      SCOPED_TRACE(existing ? "an empty folder" : "a new folder");
      if (existing)
        {
          ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        }
      std::vector<std::string> const before = tree(tmp.path());
      // The limit is 0x40000 bytes, while the kernel takes up 0x82000 bytes of the image with its
      // padding. The status 1 and the message show that the tool lived on past the limit's signal
      // and handled the failed write.
      Outcome const r = run({ "prlimit", "--fsize=262144", Tool, "extract", image, out });
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "mkbootimage: " + out + "/kernel: File too large\n");
      // A folder that extract made itself is gone again, and one that was there before is left in
      // place, empty. The first turn therefore leaves the path free for the mkdir of the second.
      EXPECT_EQ(tree(tmp.path()), before);
    }
}

// A terminating signal that comes while the tool writes, at its Nth fsync (a preloaded shim
// sends it): a build removes its temporary file and leaves the previous image, an extract
// completes or clears the folder first; then the signal ends the tool.
TEST_F(Mkbootimage_build, TerminatingSignalHalfWayLeavesTheOutputWholeOrNone)
{
  build_valid();
  Bytes const previous = img;
  std::vector<std::string> const before = tree(tmp.path());
  // Runs the tool with the preloaded shim, which sends signal 15 (SIGTERM) at fsync number `at`.
  // The timeout command ends a tool that hangs with the signal held back, so the test fails and
  // does not hang too.
  auto signalled = [&](int at, std::vector<std::string> args) {
    args.insert(args.begin(), { "timeout", "-s", "KILL", "20" });
    return run(args, { std::string("LD_PRELOAD=") + NQ_SIGNAL_AT_FSYNC, "NQ_SIGNAL=15",
                       "NQ_SIGNAL_AT=" + std::to_string(at) });
  };
  Outcome r = signalled(1, { Tool, "build", "-o", image, "--loader", Standin, manifest });
  // A process ended by SIGTERM is reported as 128 + 15 = 143. An exit status of the tool's own
  // would mean that it had swallowed the signal.
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(read_bytes(image), previous);
  EXPECT_EQ(tree(tmp.path()), before) << "no temporary file";

  // Seven modules and the manifest: the signal waits for the six files behind the first.
  std::string const out = tmp.path() + "/out";
  r = signalled(2, { Tool, "extract", image, out });
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  // The folder is complete, but the tool is ended before it prints its summary.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(folder_entries(out),
            (std::vector<std::string>{ "cat", "demo.cfg", "image.manifest", "init", "kernel",
                                       "network", "sigma0", "uptime" }));
  for (size_t i = 0; i < Num_example; ++i)
    {
      // Complete means the contents too: the files written after the signal arrived are compared
      // like the first one.
      EXPECT_EQ(read_bytes(out + "/" + Example_modules[i].name()), files[i]);
    }

  // One that fails on its third file, the kernel's, too large for the limit: the folder is
  // cleared before the signal acts.
  write_text(manifest, "kernel bin/sigma0\nmodule demo.cfg\nmodule bin/kernel\n");
  build_valid();
  std::string const failed = tmp.path() + "/failed";
  // The signal comes with the first file and the failure with the third. The end by the signal,
  // and not status 1, shows that the signal still acts after the clean-up.
  r = signalled(1, { "prlimit", "--fsize=262144", Tool, "extract", image, failed });
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_FALSE(exists(failed));
}

// A file system may read or write less than asked for, or interrupt a call (a network or FUSE
// file system does): the files are read whole and the image and the extracted files written
// whole all the same.
TEST_F(Mkbootimage_build, ReadsAndWritesWholeFilesThroughShortAndInterruptedCalls)
{
  build_valid();
  std::vector<std::string> const cut
      = { std::string("LD_PRELOAD=") + NQ_SHORT_IO_NATIVE, "SOURCE_DATE_EPOCH=1700000000" };
  std::string const again = tmp.path() + "/again.img";
  Outcome r = run({ Tool, "build", "-o", again, "--loader", Standin, manifest }, cut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "the shim is loaded";
  ASSERT_GT(img.size(), 2000u) << "more than one write's worth";
  EXPECT_EQ(read_bytes(again), img);

  std::string const out = tmp.path() + "/out";
  r = run({ Tool, "extract", image, out }, cut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (size_t i = 0; i < Num_example; ++i)
    {
      EXPECT_EQ(read_bytes(out + "/" + Example_modules[i].name()), files[i]) << i;
    }
}

// ---- whole-or-nothing output, in the caller's process ----------------------------------------

void count_signal(int) {}

// This program's fsync: the system's, after what a test wants done while a file is written.
std::function<void()> at_fsync;

} // namespace

extern "C" int fsync(int fd)
{
  if (at_fsync)
    at_fsync();
  return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

// While the image is written, the one new name in its folder is a hidden file beside it, which
// becomes the image.
TEST(Mkbootimage_files, WritesThroughAHiddenFileBesideTheImage)
{
  Temp_dir tmp;
  std::vector<std::string> during;
  at_fsync = [&] { during = folder_entries(tmp.path()); };
  EXPECT_TRUE(bool(Mkbootimage::write_file_atomically(tmp.path() + "/demo.img", { 1, 2, 3 })));
  at_fsync = nullptr;
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(std::regex_match(during[0], std::regex("\\.demo\\.img\\.[A-Za-z0-9]{6}")))
      << during[0];
  EXPECT_EQ(folder_entries(tmp.path()), std::vector<std::string>{ "demo.img" });
}

// While the image is written a terminating signal removes the temporary file; afterwards, and
// after a failure too, each of those signals is the caller's again: one that ignores SIGINT (a
// background job of a shell) still ignores it, a handler of its own stays, a default stays.
TEST(Mkbootimage_files, WrittenOrNotTheCallersSignalDispositionsStay)
{
  struct Disposition
  {
    int sig;
    void (*handler)(int);
  } const dispositions[] = { { SIGINT, SIG_IGN }, { SIGTERM, count_signal }, { SIGHUP, SIG_DFL } };
  struct sigaction saved[3];
  for (int i = 0; i < 3; ++i)
    {
      struct sigaction sa = {};
      sa.sa_handler = dispositions[i].handler;
      sigemptyset(&sa.sa_mask);
      ASSERT_EQ(sigaction(dispositions[i].sig, &sa, &saved[i]), 0);
    }
  Temp_dir tmp;
  struct Case
  {
    char const *what;
    std::string path;
    bool written;
  } const cases[] = {
    { "written", tmp.path() + "/out.img", true },
    { "no folder to write in", tmp.path() + "/absent/out.img", false },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(bool(Mkbootimage::write_file_atomically(c.path, { 1, 2, 3 })), c.written);
      for (Disposition const &d : dispositions)
        {
          struct sigaction now;
          ASSERT_EQ(sigaction(d.sig, nullptr, &now), 0);
          EXPECT_EQ(now.sa_handler, d.handler) << strsignal(d.sig);
        }
    }
  EXPECT_EQ(read_bytes(tmp.path() + "/out.img"), (Bytes{ 1, 2, 3 }));
  for (int i = 0; i < 3; ++i)
    sigaction(dispositions[i].sig, &saved[i], nullptr);
}

// ---- the folder extract fills, step by step ----------------------------------------------------

using Mkbootimage::Output_folder;

// Writes the same four bytes under any name. An empty `folder` means the output folder itself,
// otherwise it names one made in it before. The status goes back to the caller unchecked, as some
// callers expect a failure.
Mkbootimage::Status write_file(Output_folder &out, std::string const &folder,
                               std::string const &name)
{
  static uint8_t const contents[] = { 'n', 'e', 'w', '\n' };
  return out.write(folder, name, contents, sizeof(contents));
}

// Another party that may write into the folder can put a name there after extract found the
// folder empty. Whatever it puts, extract writes nothing through it, removes nothing of its,
// and fails with the one line.
struct Race
{
  char const *what;
  // Plays the other party. `dir` is the output folder and `outside` a folder beside it in which
  // nothing may change.
  std::function<void(std::string const &dir, std::string const &outside)> place;
  std::function<Mkbootimage::Status(Output_folder &)> step; // extract's next step
  std::string message;                                      // behind "DIR/"
};

TEST(Mkbootimage_output_folder, WritesNothingThroughWhatAnotherPartyPutsInTheFolder)
{
  auto link = [](std::string const &target, std::string const &name) {
    // Captured by copy, as the function is stored in the table and called later. An empty `target`
    // makes the link point at the outside folder itself.
    return [=](std::string const &dir, std::string const &outside) {
      EXPECT_EQ(symlink((outside + target).c_str(), (dir + "/" + name).c_str()), 0);
    };
  };
  auto write_kernel = [](Output_folder &out) { return write_file(out, "", "kernel"); };
  // The first two cases differ in whether the link's target exists. Neither may be written: a link
  // to a file would change that file, and a link to nothing would create one.
  Race const cases[] = {
    { "a link to a file outside, named like the next file", link("/victim", "kernel"), write_kernel,
      "kernel: File exists" },
    { "a link to no file yet, named like the next file", link("/new", "kernel"), write_kernel,
      "kernel: File exists" },
    { "a file named like the next file",
      [](std::string const &dir, std::string const &) { write_text(dir + "/kernel", "theirs\n"); },
      write_kernel, "kernel: File exists" },
    { "a link to a folder outside, named like the next folder", link("", "sub"),
      [](Output_folder &out) { return out.make_folder("sub"); }, "sub: File exists" },
    { "the folder made for a module replaced by a link to a folder outside",
      [](std::string const &dir, std::string const &outside) {
        // The folder is still empty at this point, so rmdir succeeds, and the link takes its name.
        // Writing into "made" by name would now land outside.
        EXPECT_EQ(rmdir((dir + "/made").c_str()), 0);
        EXPECT_EQ(symlink(outside.c_str(), (dir + "/made").c_str()), 0);
      },
      [](Output_folder &out) { return write_file(out, "made", "kernel"); },
      "made: Not a directory" },
  };
  for (Race const &c : cases)
    {
      SCOPED_TRACE(c.what);
      Temp_dir tmp;
      std::string const dir = tmp.path() + "/out", outside = tmp.path() + "/outside";
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
      ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
      write_text(outside + "/victim", "mine\n");
      std::vector<std::string> const theirs_before = tree(outside);

      // The order of a real run: open the folder, make a subfolder and write a first file. Only
      // then does the other party act, so there are entries of the tool's own to tell from its
      // entries.
      Output_folder out(dir);
      ASSERT_TRUE(out.open());
      ASSERT_TRUE(out.make_folder("made"));
      ASSERT_TRUE(write_file(out, "", "sigma0"));
      c.place(dir, outside);
      // Taken after the other party's change and before the step, so it holds the entries of both.
      std::vector<std::string> const placed = tree(dir);
      Mkbootimage::Status const s = c.step(out);
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text(), dir + "/" + c.message);
      // Called after the failure, as extract has to clear up; this is where a removal by name
      // could hit something that is not the tool's.
      out.remove_made();

      EXPECT_EQ(tree(outside), theirs_before);
      EXPECT_EQ(read_bytes(outside + "/victim"), (Bytes{ 'm', 'i', 'n', 'e', '\n' }));
      // What the other party put is all that is left.
      std::vector<std::string> left = placed;
      // The slash matters: the subfolder is listed as "made/", while the link that replaced it is
      // listed as "made". The filter thus drops the tool's own folder but keeps the other party's
      // link.
      left.erase(std::remove_if(left.begin(), left.end(),
                                [](std::string const &p) { return p == "sigma0" || p == "made/"; }),
                 left.end());
      EXPECT_EQ(tree(dir), left);
    }
}

TEST(Mkbootimage_output_folder, TerminatingSignalWaitsUntilTheFolderIsCompleteOrCleared)
{
  // Each of the three signals, with the folder kept or cleared.
  for (int sig : { SIGINT, SIGTERM, SIGHUP })
    for (bool keep : { true, false })
      {
        SCOPED_TRACE(std::string(strsignal(sig)) + (keep ? ", kept" : ", removed"));
        Temp_dir tmp;
        std::string const dir = tmp.path() + "/out";
        // The statement runs in a child process, so the signal ends the child and not the tests.
        // The inner braces end the life of Output_folder, at which point the waiting signal acts.
        // Reaching exit(0) would mean that the signal got lost, and exit(2) that a step failed,
        // and neither counts as killed by `sig`.
        EXPECT_EXIT(
            {
              {
                Output_folder out(dir);
                bool const written = out.open() && write_file(out, "", "sigma0");
                kill(getpid(), sig); // half-way through
                if (!written || !write_file(out, "", "kernel"))
                  exit(2);
                if (!keep)
                  out.remove_made();
              }
              exit(0);
            },
            ::testing::KilledBySignal(sig), "");
        // The second file was written after the signal had been sent, so its presence shows that
        // the signal really waited.
        if (keep)
          EXPECT_EQ(tree(dir), (std::vector<std::string>{ "kernel", "sigma0" }));
        else
          EXPECT_FALSE(exists(dir));
      }

  // A signal the caller holds back stays held back.
  Temp_dir tmp;
  // The child blocks SIGTERM itself before the folder is opened, and sends it after the folder is
  // gone. Had Output_folder unblocked the signal and not restored the earlier mask, the child
  // would be killed and not exit with 0.
  EXPECT_EXIT(
      {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, nullptr);
        {
          Output_folder out(tmp.path() + "/out");
          if (!out.open())
            exit(2);
        }
        kill(getpid(), SIGTERM);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Start valid, break one input, expect a one-line error naming the file (and line) and no
// image, not even a temporary one.
struct Bad_input
{
  char const *fault;
  // Breaks one input: a file of the fixture `t`, the command line in `args` or the environment in
  // `env`. It runs after the fixture was set up afresh and before the tool starts.
  std::function<void(Mkbootimage_build &t, std::vector<std::string> &args,
                     std::vector<std::string> &env)>
      apply;
  std::string message; // the error line after "mkbootimage: "; DIR is the manifest's folder
};

// A copy of the stand-in loader with the bytes `from` replaced by `to`.
std::string patched_loader(std::string const &dir, Bytes const &from, Bytes const &to)
{
  // Replaces the first occurrence only, in place. `to` has the length of `from`, so the file keeps
  // its size and each offset in its headers stays right.
  Bytes b = read_bytes(Standin);
  auto at = std::search(b.begin(), b.end(), from.begin(), from.end());
  EXPECT_NE(at, b.end());
  // The failed search has been reported already; the check keeps std::copy from writing at the end
  // of the buffer.
  if (at != b.end())
    std::copy(to.begin(), to.end(), at);
  std::string const path = dir + "/patched.elf";
  write_bytes(path, b);
  return path;
}

// Expects the argument list to hold Standin, as the one built in RejectsBadInput does; the option
// --loader in front of it stays.
void set_loader(std::vector<std::string> &args, std::string const &path)
{
  *std::find(args.begin(), args.end(), Standin) = path;
}

TEST_F(Mkbootimage_build, RejectsBadInput)
{
  auto add_line = [](Mkbootimage_build &t, std::string const &line) {
    std::ofstream(t.manifest, std::ios::app) << line << "\n";
  };
  // Only the size is set, so the file takes next to no disk space. The image's expected size
  // follows from the example: its modules end at 0x4000 + 0x1607A0 = 0x1647A0, rounded up to
  // 0x165000, and 0x1F000000 more make 0x1F165000. With 0xFFFFFFFF bytes the sum is 0x100164FFF,
  // which no longer fits 32 bits, so the tool has to reckon in 64.
  auto add_sparse_module = [&](Mkbootimage_build &t, off64_t size) {
    std::string big = t.dir + "/big";
    int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_LARGEFILE, 0644);
    EXPECT_EQ(ftruncate64(fd, size), 0);
    close(fd);
    add_line(t, "module big");
  };
  // The stand-in loader's first segment, as its board record makes it.
  Bytes const standin = read_bytes(Standin);
  // Gives the size of the first segment, from which the case LoaderOutsideTheRamWindow works out
  // the last address in its message.
  auto const first_ph = get<Elf32_Phdr>(standin, get<Elf32_Ehdr>(standin, 0).e_phoff);
  // The valid manifest has its comment and blank line on lines 1-2, bootstrap on line 3 and
  // the seven modules on lines 4-10.
  Bad_input const cases[] = {
    { "MissingModuleFile",
      [&](Mkbootimage_build &t, auto &, auto &) { add_line(t, "module bin/absent -x"); },
      "DIR/demo.manifest:11: cannot read DIR/bin/absent: No such file or directory" },
    { "ModuleIsAFolder", [&](Mkbootimage_build &t, auto &, auto &) { add_line(t, "module bin"); },
      "DIR/demo.manifest:11: cannot read DIR/bin: is a folder, not a file" },
    { "EmptyModule",
      [&](Mkbootimage_build &t, auto &, auto &) {
        write_text(t.dir + "/empty.cfg", "");
        add_line(t, "module empty.cfg");
      },
      "DIR/demo.manifest:11: DIR/empty.cfg is empty; a module needs contents" },
    { "NoKernel",
      [&](Mkbootimage_build &t, auto &, auto &) {
        write_text(t.manifest, "bootstrap\nsigma0 bin/sigma0\nroottask bin/init\n");
      },
      "DIR/demo.manifest: no kernel entry; an image needs one 'kernel FILE ARGS' line" },
    { "UnknownKeyword",
      [&](Mkbootimage_build &t, auto &, auto &) { add_line(t, "modul bin/shell"); },
      "DIR/demo.manifest:11: unknown keyword 'modul' (expected bootstrap, kernel, sigma0, "
      "roottask or module)" },
    { "SecondKernel",
      [&](Mkbootimage_build &t, auto &, auto &) { add_line(t, "kernel bin/hello"); },
      "DIR/demo.manifest:11: second kernel entry (the first is on line 4)" },
    { "SecondSigma0",
      [&](Mkbootimage_build &t, auto &, auto &) { add_line(t, "sigma0 bin/hello"); },
      "DIR/demo.manifest:11: second sigma0 entry (the first is on line 5)" },
    { "SecondRoottask",
      [&](Mkbootimage_build &t, auto &, auto &) { add_line(t, "roottask bin/hello"); },
      "DIR/demo.manifest:11: second roottask entry (the first is on line 6)" },
    { "SecondBootstrap",
      [&](Mkbootimage_build &t, auto &, auto &) { add_line(t, "bootstrap -wait"); },
      "DIR/demo.manifest:11: second bootstrap entry (the first is on line 3)" },
    { "EntryWithoutFile",
      [&](Mkbootimage_build &t, auto &, auto &) { add_line(t, "module   # nothing"); },
      "DIR/demo.manifest:11: module entry without a FILE" },
    { "MoreModulesThanTheLoaderTakes",
      [&](Mkbootimage_build &t, auto &, auto &) {
        for (int i = 0; i < 128 - 7 + 1; ++i)
          add_line(t, "module demo.cfg");
      },
      "DIR/demo.manifest:132: more than 128 modules: the loader's module information record "
      "holds 128 entries" },
    // Sparse files behind the example modules, whose contents start at 0x4000 behind the
    // stand-in loader: one as large as the whole window from 0x81000000 to 0xA0000000, one
    // of the largest size a record holds, one a byte larger.
    { "ImageBeyondTheRamWindow",
      [&](Mkbootimage_build &t, auto &, auto &) { add_sparse_module(t, 0x1F000000); },
      "DIR/demo.manifest: the image of 0x1f165000 bytes loaded at 0x81000000 would end at "
      "0xa0165000, past the end of the board's RAM at 0xa0000000" },
    { "ModuleOfTheLargestRecordedSize",
      [&](Mkbootimage_build &t, auto &, auto &) { add_sparse_module(t, 0xFFFFFFFF); },
      "DIR/demo.manifest: the image of 0x100164fff bytes loaded at 0x81000000 would end at "
      "0x181164fff, past the end of the board's RAM at 0xa0000000" },
    { "ModuleLargerThanARecordHolds",
      [&](Mkbootimage_build &t, auto &, auto &) { add_sparse_module(t, 0x100000000); },
      "DIR/demo.manifest:11: DIR/big is larger than 4 GiB" },
    { "LoaderWithoutBoardRecord",
      [&](Mkbootimage_build &t, auto &args, auto &) {
        // Eight bytes of the magic are enough to hide the record; the rest of the file stays as it
        // was.
        set_loader(args, patched_loader(t.dir, Bytes(Board_magic, Board_magic + 8), Bytes(8, 'x')));
      },
      "DIR/patched.elf: no board record (magic \"<< Nq board >>\") in the loader's data: which "
      "board is it for?" },
    { "LoaderOfABoardWhoseRamItMisses",
      [&](Mkbootimage_build &t, auto &args, auto &) {
        // The stand-in board's RAM moved up by 32 MiB, to start behind the loader's link
        // address: the loader lies outside its board's RAM.
        Bytes from(Board_magic, Board_magic + sizeof(Board_magic));
        // The pattern covers the magic filled up to 16 bytes, the board's name in 16 bytes and the
        // start of its RAM, so that it can match the board's record and not a stray word with the
        // same address.
        from.resize(16);
        Bytes name = { 's', 't', 'a', 'n', 'd', 'i', 'n', 0, 0, 0, 0, 0, 0, 0, 0, 0 };
        from.insert(from.end(), name.begin(), name.end());
        Bytes to = from;
        // The address in little-endian order: 0x80000000 in the pattern searched for, 0x82000000
        // in its replacement. The empty message of this case is filled in by the loop below.
        for (uint8_t b : { 0x00, 0x00, 0x00, 0x80 })
          from.push_back(b);
        for (uint8_t b : { 0x00, 0x00, 0x00, 0x82 })
          to.push_back(b);
        set_loader(args, patched_loader(t.dir, from, to));
      },
      "" },
    { "MissingManifest", [&](Mkbootimage_build &t, auto &, auto &) { unlink(t.manifest.c_str()); },
      "DIR/demo.manifest: No such file or directory" },
    { "LoaderWithoutImageInfo",
      [&](Mkbootimage_build &t, auto &args, auto &) {
        set_loader(args, patched_loader(t.dir, Bytes(Image_info_magic, Image_info_magic + 8),
                                        Bytes(8, 'x')));
      },
      "DIR/patched.elf: no image information record (magic \"<< Vorn Bootstrap Image Info >>\") "
      "in the loader's data" },
    { "LoaderWithoutZimageMagic",
      [&](Mkbootimage_build &t, auto &args, auto &) {
        // The bytes of 0x016F2818 in little-endian order, replaced by zeros; the message
        // accordingly says that the place holds 0x0.
        set_loader(args, patched_loader(t.dir, { 0x18, 0x28, 0x6F, 0x01 }, { 0, 0, 0, 0 }));
      },
      "DIR/patched.elf: no zImage header at its first byte: offset 0x24 holds 0x0, not the magic "
      "0x16f2818" },
    { "LoaderStartWordWrong",
      [&](Mkbootimage_build &t, auto &args, auto &) {
        // The magic is part of the pattern to find the right start word, as the address 0x81000000
        // alone may occur elsewhere. Only the word behind the magic changes, to 0x81001000.
        set_loader(args, patched_loader(t.dir, { 0x18, 0x28, 0x6F, 0x01, 0x00, 0x00, 0x00, 0x81 },
                                        { 0x18, 0x28, 0x6F, 0x01, 0x00, 0x10, 0x00, 0x81 }));
      },
      "DIR/patched.elf: zImage header's start address 0x81001000 is not the link address "
      "0x81000000" },
    { "LoaderOutsideTheRamWindow",
      [&](Mkbootimage_build &t, auto &args, auto &) {
        Bytes f = read_bytes(Standin);
        auto const eh = get<Elf32_Ehdr>(f, 0);
        // Only the physical address of the first segment moves, and the tool judges the loader's
        // place by that one.
        set<uint32_t>(f, eh.e_phoff + offsetof(Elf32_Phdr, p_paddr), 0x10000000);
        write_bytes(t.dir + "/low.elf", f);
        set_loader(args, t.dir + "/low.elf");
      },
      "DIR/low.elf: loads at 0x10000000-" + hex_of(0x10000000 + first_ph.p_memsz - 1)
          + ", outside the board's RAM window 0x80000000-0x9fffffff" },
    // The record behind the magic holds more than zeros: the file is part of an image.
    { "LoaderWithAFilledRecord",
      [&](Mkbootimage_build &t, auto &args, auto &) {
        Bytes f = read_bytes(Standin);
        auto const magic = std::search(f.begin(), f.end(), Image_info_magic,
                                       Image_info_magic + sizeof(Image_info_magic));
        ASSERT_NE(magic, f.end());
        // Sets the low byte of the version, the value that a build writes there. The magic is the
        // record's first field, so the offset counts from its first byte.
        magic[offsetof(Image_info, version)] = 2;
        write_bytes(t.dir + "/filled.elf", f);
        set_loader(args, t.dir + "/filled.elf");
      },
      "DIR/filled.elf: the image information record is not blank: is this loader file already "
      "part of an image?" },
    // An empty loadable segment is no segment: not refused for lying outside the RAM window,
    // and here (the data segment emptied) the record is gone with it.
    { "LoaderWithAnEmptyLoadableSegmentOutsideRam",
      [&](Mkbootimage_build &t, auto &args, auto &) {
        Bytes f = read_bytes(Standin);
        auto const eh = get<Elf32_Ehdr>(f, 0);
        // The second program header, which is the data segment. Both of its sizes are set to zero,
        // so it has neither memory nor file contents, and an address outside the RAM should not
        // matter.
        uint64_t const ph = eh.e_phoff + 1 * eh.e_phentsize;
        ASSERT_EQ(get<Elf32_Phdr>(f, ph).p_type, uint32_t(PT_LOAD));
        set<uint32_t>(f, ph + offsetof(Elf32_Phdr, p_paddr), 0x10000000);
        set<uint32_t>(f, ph + offsetof(Elf32_Phdr, p_filesz), 0);
        set<uint32_t>(f, ph + offsetof(Elf32_Phdr, p_memsz), 0);
        write_bytes(t.dir + "/empty_segment.elf", f);
        set_loader(args, t.dir + "/empty_segment.elf");
      },
      "DIR/empty_segment.elf: no image information record (magic \"<< Vorn Bootstrap Image Info "
      ">>\") in the loader's data" },
    { "LoaderNotElf",
      [&](Mkbootimage_build &t, auto &args, auto &) {
        write_text(t.dir + "/loader.txt", "not a loader\n");
        set_loader(args, t.dir + "/loader.txt");
      },
      "DIR/loader.txt: not an ELF file; the loader must be the linked loader's ELF file" },
    { "LoaderMissing",
      [&](Mkbootimage_build &t, auto &args, auto &) { set_loader(args, t.dir + "/nothing.elf"); },
      "DIR/nothing.elf: No such file or directory" },
    { "SourceDateNotANumber",
      [&](Mkbootimage_build &, auto &, auto &env) { env.push_back("SOURCE_DATE_EPOCH=yesterday"); },
      "SOURCE_DATE_EPOCH: 'yesterday' is not a number of seconds since 1970-01-01" },
    { "OutputFolderMissing",
      [&](Mkbootimage_build &t, auto &args, auto &) {
        *std::find(args.begin(), args.end(), t.image) = t.dir + "/none/demo.img";
      },
      "DIR/none/demo.img: cannot create a file beside it: No such file or directory" },
  };

  // Lists the folder that the image goes to, one level deep. The changed loaders that the cases
  // write lie in "sys" and do not show.
  std::vector<std::string> const before = folder_entries(tmp.path());
  for (Bad_input const &c : cases)
    {
      SCOPED_TRACE(c.fault);
      // Undoes what the case before did to the manifest, even when it was removed.
      SetUp(); // a fresh valid manifest
      std::vector<std::string> args = { Tool, "build", "-o", image, "--loader", Standin, manifest };
      std::vector<std::string> env;
      c.apply(*this, args, env);
      Outcome r = run(args, env);
      std::string expect = c.message;
      // Puts the real folder in for each "DIR". The search starts at the front each time, so it
      // ends only if the folder's path does not hold these letters itself.
      for (size_t p; (p = expect.find("DIR")) != std::string::npos;)
        expect.replace(p, 3, dir);
      if (expect.empty()) // where the first segment ends follows from the stand-in's build
        expect = dir + "/patched.elf: loads at 0x81000000-"
                 + text_hex(read_elf(Standin).first_end - 1)
                 + ", outside the board's RAM window 0x82000000-0x9fffffff";
      // Status 1 is for inputs that cannot be used, as opposed to 2 for a command line that makes
      // no sense.
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "mkbootimage: " + expect + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(exists(image));
      EXPECT_EQ(folder_entries(tmp.path()), before); // no temporary file left either
      unlink((dir + "/big").c_str());
    }
}

TEST_F(Mkbootimage_build, FailedBuildLeavesThePreviousImageAlone)
{
  build_valid();
  Bytes const previous = img;
  std::vector<std::string> const before = folder_entries(tmp.path());
  // A file-size limit below the image's size: the write fails, the limit's signal at its
  // default action does not end the tool before it has removed its temporary file.
  Outcome r = run(
      { "prlimit", "--fsize=65536", Tool, "build", "-o", image, "--loader", Standin, manifest });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mkbootimage: " + image + ": File too large\n");
  // The previous image is compared byte by byte: the new one must not be written over it in place.
  EXPECT_EQ(read_bytes(image), previous);
  EXPECT_EQ(folder_entries(tmp.path()), before);

  // The same failure with no previous image: now there must be no file of that name at all, not
  // even a short one.
  unlink(image.c_str());
  r = run(
      { "prlimit", "--fsize=65536", Tool, "build", "-o", image, "--loader", Standin, manifest });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mkbootimage: " + image + ": File too large\n");
  EXPECT_FALSE(exists(image));
  EXPECT_EQ(folder_entries(tmp.path()), std::vector<std::string>{ "sys" }) << "no temporary file";

  // A failure of another sort, met while the manifest's files are read and so without a limit on
  // the output.
  std::ofstream(manifest, std::ios::app) << "module bin/absent\n";
  EXPECT_EQ(build().status, 1);
  EXPECT_FALSE(exists(image));
}

// A command line the tool cannot take: the problem, the usage text on standard error, status
// 2, and nothing written.
TEST_F(Mkbootimage_build, RejectsBadUsageWithTheUsageText)
{
  std::string const usage = "usage: mkbootimage build -o IMAGE [--loader FILE] MANIFEST\n"
                            "       mkbootimage inspect IMAGE [--json]\n"
                            "       mkbootimage extract IMAGE DIR\n";
  struct Case
  {
    // The arguments behind the tool's name; the first case has none at all.
    std::vector<std::string> args;
    std::string problem;
  } const cases[] = {
    { {}, "no command" },
    { { "pack" }, "unknown command pack" },
    { { "build", manifest }, "build needs -o IMAGE" },
    { { "build", "-o", image }, "build needs a MANIFEST" },
    { { "build", manifest, "-o" }, "-o needs a file" },
    { { "build", "-o", image, manifest, "--loader" }, "--loader needs a file" },
    { { "build", "-o", image, "-v", manifest }, "unknown option -v" },
    { { "build", "-o", image, manifest, manifest }, "more than one manifest" },
    { { "inspect" }, "inspect needs an IMAGE" },
    { { "inspect", image, image }, "more than one image" },
    { { "inspect", "--yaml", image }, "unknown option --yaml" },
    { { "extract", "-f", image, dir }, "unknown option -f" },
  };
  std::vector<std::string> const before = tree(tmp.path());
  for (Case const &c : cases)
    {
      std::vector<std::string> args = c.args;
      args.insert(args.begin(), Tool);
      SCOPED_TRACE(c.problem);
      Outcome const r = run(args);
      EXPECT_EQ(r.status, 2);
      // The complete error output is compared: one line on the problem, then the usage text. The
      // problem names the option or command as it was typed.
      EXPECT_EQ(r.err, "mkbootimage: " + c.problem + "\n" + usage);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(tree(tmp.path()), before);
    }
  // Asked for, the same text goes to standard output with status 0, so a script can tell help from
  // a mistake.
  for (char const *help : { "help", "-h", "--help" })
    {
      Outcome const r = run({ Tool, help });
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, usage);
      EXPECT_EQ(r.err, "");
    }
}

TEST_F(Mkbootimage_build, DefaultLoaderIsTheBoardBuildsLoader)
{
  std::string const loader = NQ_BOARD_DIR "/server/bootstrap.elf";
  Outcome r = run({ Tool, "build", "-o", image, manifest });
  // The result depends on whether the board has been built, so the test takes either state.
  // Without the loader the full message is checked; with it, only that this message does not
  // appear, since the rest is up to the loader.
  if (!exists(loader))
    {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "mkbootimage: " + loader
                           + ": the board build's loader does not exist yet: build the board "
                             "first, or give --loader FILE\n");
    }
  else
    EXPECT_EQ(r.err.find("does not exist yet"), std::string::npos);
}

TEST_F(Mkbootimage_build, ALoneDashIsAFileNameInEveryCommand)
{
  // Only a longer word that starts with '-' is an option; "-" is the file of that name.
  auto in = [](std::string const &folder, std::vector<std::string> args) {
    // The shell gets the folder as $0 and the tool with its arguments as "$@", so no argument
    // needs quoting. exec replaces the shell, so the status is the tool's. The tool is looked up
    // after the change of folder, so its path has to be absolute.
    args.insert(args.begin(), { "sh", "-c", "cd \"$0\" && exec \"$@\"", folder, Tool });
    return run(args);
  };
  // The copy lies beside the original, because the files it names are found relative to the
  // manifest's folder.
  write_bytes(dir + "/-", read_bytes(manifest));
  Outcome r = in(dir, { "build", "-o", image, "--loader", Standin, "-" });
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes const built = read_bytes(image);
  write_bytes(tmp.path() + "/-", built);
  r = in(tmp.path(), { "inspect", "-" });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("image -, " + std::to_string(built.size()) + " bytes\n", 0), 0u) << r.out;
  r = in(tmp.path(), { "extract", "-", "out" });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(tmp.path() + "/out/image.manifest"));
}

// The descriptors open in this process.
std::vector<int> open_descriptors()
{
  std::vector<int> fds;
  // F_GETFD fails for a descriptor that is not open and changes nothing for one that is.
  // Descriptors from 1024 on are not looked at.
  for (int fd = 0; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) != -1)
      fds.push_back(fd);
  return fds;
}

TEST(Mkbootimage_output_folder, LeavesNoDescriptorOpen)
{
  // Completed or cleared, with files in the folder and in one made in it; also where the
  // folder gets descriptor 0, as in a tool started with its standard input closed.
  for (bool stdin_closed : { false, true })
    for (bool keep : { true, false })
      {
        SCOPED_TRACE(std::string(stdin_closed ? "standard input closed" : "standard input open")
                     + (keep ? ", kept" : ", removed"));
        Temp_dir tmp;
        // A child process again, so that closing descriptor 0 does not affect the other tests.
        EXPECT_EXIT(
            {
              if (stdin_closed)
                close(0);
              std::vector<int> const before = open_descriptors();
              {
                Output_folder out(tmp.path() + "/out");
                if (!out.open() || !write_file(out, "", "kernel") || !out.make_folder("sub")
                    || !write_file(out, "sub", "sigma0") || !write_file(out, "sub", "roottask"))
                  exit(2);
                if (!keep)
                  out.remove_made();
              }
              exit(open_descriptors() == before ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
      }
}

// The stand-in loader with its program headers changed by `change` (0 the first, 1 the second).
std::string loader_with_segments(std::string const &path,
                                 std::function<void(Bytes &f, uint64_t ph0, uint64_t ph1)> change)
{
  Bytes f = read_bytes(Standin);
  auto const eh = get<Elf32_Ehdr>(f, 0);
  // The callers rely on this shape: the code in the first segment, the data in the second.
  EXPECT_EQ(eh.e_phnum, 2u);
  // The change gets the offsets of the two program headers in the file, to which it adds the
  // offset of the field it sets.
  change(f, eh.e_phoff, eh.e_phoff + eh.e_phentsize);
  write_bytes(path, f);
  return path;
}

// Loadable segments may touch but not share a byte: the second segment (the data) moved to
// where the first one ends, then one byte into it.
TEST_F(Mkbootimage_build, LoaderSegmentsThatShareAByteAreRefused)
{
  Bytes const f = read_bytes(Standin);
  auto const ph0 = get<Elf32_Phdr>(f, get<Elf32_Ehdr>(f, 0).e_phoff);
  uint32_t const first_end = ph0.p_paddr + ph0.p_memsz;
  // Only the physical address of the second segment moves; its contents and its link address stay.
  // The result is the path of the changed loader.
  auto data_at = [&](uint32_t paddr) {
    return loader_with_segments(dir + "/moved.elf", [=](Bytes &b, uint64_t, uint64_t ph1) {
      set<uint32_t>(b, ph1 + offsetof(Elf32_Phdr, p_paddr), paddr);
    });
  };
  // A segment covers the addresses from its start up to, but not including, start plus size, so
  // one that starts at `first_end` is the next neighbour and is accepted.
  Outcome r = run({ Tool, "build", "-o", image, "--loader", data_at(first_end), manifest });
  EXPECT_EQ(r.status, 0) << r.err;
  // Removed so that the last check speaks of the second build alone.
  unlink(image.c_str());
  r = run({ Tool, "build", "-o", image, "--loader", data_at(first_end - 1), manifest });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mkbootimage: " + dir + "/moved.elf: loadable segments at 0x81000000 and "
                       + text_hex(first_end - 1) + " overlap\n");
  EXPECT_FALSE(exists(image));
}

// The board's RAM ends at 0xa0000000 (exclusive): a loader whose _end is that address still
// lies in it, and only then does the image not fit; one byte further the loader itself is
// refused.
TEST_F(Mkbootimage_build, LoaderMayEndWhereTheBoardsRamEnds)
{
  std::string const loader = dir + "/end.elf";
  // An _end far behind the segments stretches the loader to the end of the RAM without a file of
  // that size.
  write_elf_with_symbol(Standin, loader, "_end", 0xa0000000);
  Outcome r = run({ Tool, "build", "-o", image, "--loader", loader, manifest });
  EXPECT_EQ(r.status, 1);
  // The error blames the manifest, that is, the image as a whole: the loader was accepted, and the
  // payload behind it no longer fits. The size in between is not compared.
  std::string const fits = "mkbootimage: " + manifest + ": the image of ";
  EXPECT_EQ(r.err.compare(0, fits.size(), fits), 0) << r.err;
  EXPECT_NE(r.err.find(", past the end of the board's RAM at 0xa0000000\n"), std::string::npos)
      << r.err;

  write_elf_with_symbol(Standin, loader, "_end", 0xa0000001);
  r = run({ Tool, "build", "-o", image, "--loader", loader, manifest });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "mkbootimage: " + loader + ": _end 0xa0000001 lies beyond the board's RAM window\n");
  EXPECT_FALSE(exists(image));
}

// The entry code's end slot may take the last 8 bytes of a segment's file contents; 4 bytes
// further it would reach into what the file does not hold.
TEST_F(Mkbootimage_build, EndSlotMayEndOnTheLastByteOfTheLoadersContents)
{
  Bytes const f = read_bytes(Standin);
  auto const ph0 = get<Elf32_Phdr>(f, get<Elf32_Ehdr>(f, 0).e_phoff);
  // Taken from the link address and the size in the file, since symbols hold link addresses and
  // zero-initialised data behind p_filesz has no bytes in the file to patch.
  uint32_t const contents_end = ph0.p_vaddr + ph0.p_filesz;
  auto slot_at = [&](uint32_t addr) {
    std::string const one = dir + "/slot1.elf", both = dir + "/slot.elf";
    // Two steps, because the helper sets one symbol at a time. The second word has to stay 4 bytes
    // behind the first, or the two would not form one slot.
    write_elf_with_symbol(Standin, one, "crt_end_bin", addr);
    write_elf_with_symbol(one, both, "crt_end_bin_lsb", addr + 4);
    return both;
  };
  Outcome r = run({ Tool, "build", "-o", image, "--loader", slot_at(contents_end - 8), manifest });
  ASSERT_EQ(r.status, 0) << r.err;
  img = read_bytes(image);
  elf = read_elf(Standin);
  info = get<Image_info>(img, elf.symbols.at("image_info") - elf.base);
  EXPECT_EQ(info.bin_addr_end_bin, contents_end - 8);
  // The build wrote over the last 8 bytes of the segment's contents: a zero word and then the
  // image's end address, just as at the slot's usual place.
  EXPECT_EQ(get<uint32_t>(img, contents_end - 8 - 0x81000000), 0u);
  EXPECT_EQ(get<uint32_t>(img, contents_end - 4 - 0x81000000), 0x81000000 + img.size());

  unlink(image.c_str());
  // Now the first word would take the last 4 bytes of the contents and the second would start
  // right behind them.
  r = run({ Tool, "build", "-o", image, "--loader", slot_at(contents_end - 4), manifest });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mkbootimage: " + dir + "/slot.elf: the 8-byte slot at crt_end_bin "
                       + text_hex(contents_end - 4) + " is not in the loader's initialised "
                       + "contents\n");
  EXPECT_FALSE(exists(image));
}

// The attribute block is known by its magic; without it the block's entries are not read.
TEST_F(Mkbootimage_build, InspectRefusesAnAttributeBlockWithoutItsMagic)
{
  build_valid();
  ASSERT_EQ(std::string(img.begin() + info.attrs, img.begin() + info.attrs + 4), "ATTR");
  // Changes "ATTR" to "ATTS". The entries behind it are still whole, so the single line in the
  // output shows that the magic alone decides.
  img[info.attrs + 3] = 'S';
  std::string const broken = tmp.path() + "/broken.img";
  write_bytes(broken, img);
  Outcome const r = run({ Tool, "inspect", broken });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mkbootimage: " + broken + ": attribute block does not start with \"ATTR\"\n");
}

} // namespace
