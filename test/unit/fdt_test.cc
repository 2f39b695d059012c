// The device tree reader, on trees written by dtc from unit/fdt/*.dts, on the boards' real
// trees from Debian's kernel package, and on malformed trees: each a valid tree with one field
// broken. libfdt (through a native helper: the 32-bit tests have no libfdt) is the reference:
// on every tree it accepts, every query gives what it gives, and every tree it refuses the
// reader refuses too. Each tree ends right in front of an unreadable page, and the readable
// range ends at its last byte: a read past it faults.

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fdt.h"
#include "fdt_answers.h"
#include "guarded_bytes.h"
#include "host_files.h"

namespace {

using namespace Host;

std::string const Trees = NQ_FDT_TREES;
std::string const Real_trees = NQ_REAL_TREES;

std::string hex(unsigned long long v)
{
  char b[24];
  snprintf(b, sizeof(b), "0x%llx", v);
  return b;
}

std::string reason(Fdt::Status s)
{
  char b[80];
  s.reason(b, sizeof(b));
  return b;
}

// A tree right in front of a guard page; the readable range is [its first byte, its last byte].
class Placed
{
public:
  explicit Placed(Bytes const &b) : _g(b, 0), _size(b.size()) {}
  unsigned long addr() const { return reinterpret_cast<unsigned long>(_g.data()); }
  Fdt::Status check(Fdt &fdt) const { return fdt.check(addr(), addr(), addr() + _size); }

private:
  Guarded_bytes _g;
  size_t _size;
};

Bytes tree(std::string const &name)
{
  return read_bytes(Trees + "/" + name + ".dtb");
}

// libfdt's block of answers for each file, in order.
std::vector<std::string> libfdt_answers(std::vector<std::string> const &files)
{
  std::vector<std::string> args = { NQ_FDT_LIBFDT };
  args.insert(args.end(), files.begin(), files.end());
  Outcome o = run(args);
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<std::string> blocks = fdt_blocks(o.out);
  EXPECT_EQ(blocks.size(), files.size());
  blocks.resize(files.size());
  return blocks;
}

// Every file's tree: libfdt accepts it and the reader's answers are libfdt's.
void expect_agreement(std::vector<std::string> const &files)
{
  std::vector<std::string> const want = libfdt_answers(files);
  for (size_t i = 0; i < files.size(); ++i)
    {
      SCOPED_TRACE(files[i]);
      EXPECT_EQ(want[i].rfind("check 0\n", 0), 0u) << "libfdt refuses it";
      Placed p(read_bytes(files[i]));
      Fdt fdt;
      Fdt::Status const s = p.check(fdt);
      EXPECT_TRUE(s.ok()) << reason(s);
      EXPECT_EQ(fdt_reader_answers(fdt, want[i]), want[i]);
    }
}

using Banks = std::vector<std::pair<unsigned long long, unsigned long long>>;

Banks banks(Fdt::Ranges const &r)
{
  Banks b;
  for (unsigned i = 0; i < r.count; ++i)
    b.push_back({ r.range[i].base, r.range[i].size });
  return b;
}

// What each test tree's source says.
struct Tree_case
{
  char const *tree;
  Fdt::Cells cells;
  char const *cells_error; // the root cells query's reason, or null
  Banks memory;
  char const *memory_error; // the memory query's reason, or null
  Banks reservations;
  Banks reserved;
  char const *reservations_error = nullptr;
  char const *reserved_error = nullptr;
};

// Every bank of a list of n of them, 1 MiB each from 0x80100000 (banks_N and reservations_N).
Banks counted(unsigned n, unsigned long long size)
{
  Banks b;
  for (unsigned i = 1; i <= n; ++i)
    b.push_back({ 0x80000000 + i * 0x100000ull, size });
  return b;
}

Tree_case const Tree_cases[] = {
  { "cells_1_1", { 1, 1 }, nullptr, { { 0x80000000, 0x20000000 } }, nullptr, {}, {} },
  { "cells_2_2", { 2, 2 }, nullptr, { { 0x80000000, 0x40000000 } }, nullptr, {}, {} },
  { "cells_2_1", { 2, 1 }, nullptr, { { 0x10000000, 0x40000000 } }, nullptr, {}, {} },
  { "high",
    { 2, 2 },
    nullptr,
    { { 0x80000000, 0x80000000 }, { 0x880000000, 0x100000000 } },
    nullptr,
    {},
    {} },
  { "banks",
    { 1, 1 },
    nullptr,
    { { 0x80000000, 0x10000000 },
      { 0x90000000, 0x8000000 },
      { 0xa0000000, 0x1000000 },
      { 0xb0000000, 0x100000 } },
    nullptr,
    {},
    {} },
  { "banks_v16",
    { 1, 1 },
    nullptr,
    { { 0x80000000, 0x10000000 },
      { 0x90000000, 0x8000000 },
      { 0xa0000000, 0x1000000 },
      { 0xb0000000, 0x100000 } },
    nullptr,
    {},
    {} },
  { "reservations",
    { 1, 1 },
    nullptr,
    { { 0x80000000, 0x20000000 } },
    nullptr,
    { { 0x0, 0x1000 },
      { 0x80000000, 0x100000 },
      { 0x9ff00000, 0x100000 },
      { 0x100000000, 0x1000 } },
    {} },
  { "reserved_memory",
    { 1, 1 },
    nullptr,
    { { 0x80000000, 0x20000000 } },
    nullptr,
    {},
    { { 0x88000000, 0x100000 }, { 0x8a000000, 0x1000 }, { 0x8b000000, 0x2000 } } },
  { "no_memory", { 1, 1 }, nullptr, {}, nullptr, {}, {} },
  { "model", { 1, 1 }, nullptr, { { 0x80000000, 0x10000000 } }, nullptr, {}, {} },
  { "bad_cells", { 3, 1 }, nullptr, {}, "#address-cells 3 not 1 or 2", {}, {} },
  { "bad_reg", { 1, 1 }, nullptr, {}, "reg of 12 bytes at 0x60 not whole banks", {}, {} },
  { "long_cells", { 1, 1 }, "#size-cells of 8 bytes", {}, "#size-cells of 8 bytes", {}, {} },
  { "banks_32", { 1, 1 }, nullptr, counted(32, 0x100000), nullptr, {}, {} },
  { "banks_33", { 1, 1 }, nullptr, {}, "more than 32 ranges", {}, {} },
  { "reservations_32", { 2, 1 }, nullptr, {}, nullptr, counted(32, 0x1000), {} },
  { "reservations_33", { 2, 1 }, nullptr, {}, nullptr, {}, {}, "more than 32 ranges" },
  { "reserved_bad",
    { 1, 1 },
    nullptr,
    {},
    nullptr,
    {},
    {},
    nullptr,
    "reg of 4 bytes at 0xcc not whole banks" },
};

TEST(Fdt_trees, QueriesGiveWhatTheSourcesSay)
{
  for (Tree_case const &c : Tree_cases)
    {
      SCOPED_TRACE(c.tree);
      Bytes const b = tree(c.tree);
      Placed p(b);
      Fdt fdt;
      Fdt::Status s = p.check(fdt);
      ASSERT_TRUE(s.ok()) << reason(s);
      EXPECT_EQ(fdt.address(), p.addr());
      EXPECT_EQ(fdt.total_size(), b.size());

      Fdt::Cells cells;
      s = fdt.root_cells(cells);
      if (c.cells_error)
        EXPECT_EQ(reason(s), c.cells_error);
      else
        {
          EXPECT_TRUE(s.ok()) << reason(s);
          EXPECT_EQ(cells.address, c.cells.address);
          EXPECT_EQ(cells.size, c.cells.size);
        }

      Fdt::Ranges r;
      s = fdt.memory(r);
      if (c.memory_error)
        {
          EXPECT_EQ(reason(s), c.memory_error);
          EXPECT_EQ(r.count, 0u) << "nothing half-filled";
        }
      else
        EXPECT_TRUE(s.ok()) << reason(s);
      EXPECT_EQ(banks(r), c.memory);
      s = fdt.reservations(r);
      EXPECT_EQ(reason(s), c.reservations_error ? c.reservations_error : "ok");
      EXPECT_EQ(banks(r), c.reservations);
      s = fdt.reserved_memory(r);
      EXPECT_EQ(reason(s), c.reserved_error ? c.reserved_error : "ok");
      EXPECT_EQ(banks(r), c.reserved);
    }
}

TEST(Fdt_trees, PropertiesByPath)
{
  Placed p(tree("model"));
  Fdt fdt;
  ASSERT_TRUE(p.check(fdt).ok());
  struct
  {
    char const *path, *name, *value; // null: not found
  } const cases[] = {
    { "/", "model", "Nq test board" },
    { "/", "compatible", "nq,test-board" },
    { "/chosen", "stdout-path", "serial0:115200n8" },
    { "//chosen/", "stdout-path", "serial0:115200n8" },
    { "/memory", "device_type", "memory" }, // the unit address may be left out
    { "/memory@80000000", "device_type", "memory" },
    { "/memory@8000", "device_type", nullptr },
    { "/chosen", "model", nullptr },
    { "/", "mode", nullptr },
    { "/chose", "stdout-path", nullptr },
    { "/chosen/stdout-path", "stdout-path", nullptr },
    { "chosen", "stdout-path", nullptr }, // no aliases
    { "/soc/serial", "compatible", "fsl,imx6ul-uart" },
    { "/chosen/serial", "compatible", nullptr }, // a later node's child is not chosen's
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(std::string(c.path) + " " + c.name);
      Fdt::Property v;
      Fdt::Status const s = fdt.property(c.path, c.name, v);
      if (!c.value)
        {
          EXPECT_EQ(reason(s), "not found");
          continue;
        }
      ASSERT_TRUE(s.ok()) << reason(s);
      EXPECT_EQ(v.length, strlen(c.value) + 1);
      ASSERT_NE(v.string(), nullptr);
      EXPECT_STREQ(v.string(), c.value);
    }

  Fdt::Property bytes;
  ASSERT_TRUE(fdt.property("/", "nq,bytes", bytes).ok());
  EXPECT_EQ(bytes.length, 3u);
  EXPECT_EQ(bytes.string(), nullptr) << "a value not ending in a NUL is no string";
  Fdt::Property empty;
  ASSERT_TRUE(fdt.property("/", "nq,empty", empty).ok());
  EXPECT_EQ(empty.length, 0u);
  EXPECT_EQ(empty.string(), nullptr);
  char const behind_a_nul[] = { 0, 'x' };
  empty.data = behind_a_nul + 1;
  EXPECT_EQ(empty.string(), nullptr) << "nothing in front of an empty value is read";
  Fdt::Property reg;
  ASSERT_TRUE(fdt.property("/memory", "reg", reg).ok());
  ASSERT_EQ(reg.length, 8u);
  EXPECT_EQ(Fdt::be32(reg.data), 0x80000000u);
  EXPECT_EQ(Fdt::be64(reg.data), 0x8000000010000000ull);
}

TEST(Fdt_trees, NestingUpToTheFixedDepthIsRead)
{
  Fdt fdt;
  Placed at_limit(tree("deep_64"));
  EXPECT_TRUE(at_limit.check(fdt).ok());
  Placed deeper(tree("deep_65"));
  // The root's header and name take 8 bytes, each node "n" 8 more.
  EXPECT_EQ(reason(deeper.check(fdt)), "nodes nested deeper than 64 at " + hex(0x38 + 64 * 8));
  EXPECT_FALSE(fdt.valid());
  // libfdt has no fixed depth: the loader's reader is stricter here.
  EXPECT_EQ(libfdt_answers({ Trees + "/deep_65.dtb" }).at(0).rfind("check 0\n", 0), 0u);
}

TEST(Fdt_trees, AgreeWithLibfdt)
{
  std::vector<std::string> files;
  for (std::string const &f : folder_entries(Trees))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".dtb" && f != "deep_65.dtb") // above
      files.push_back(Trees + "/" + f);
  ASSERT_GE(files.size(), 15u) << "the trees dtc wrote";
  expect_agreement(files);
}

// ---- the boards' real trees -----------------------------------------------------------------

struct Real_tree
{
  char const *file;
  unsigned long long base, size;
};

Real_tree const Real_trees_of_boards[] = {
  { "imx6ul-14x14-evk.dtb", 0x80000000, 0x20000000 },
  { "imx6ull-14x14-evk.dtb", 0x80000000, 0x20000000 },
  { "imx6q-sabrelite.dtb", 0x10000000, 0x40000000 },
  { "imx6dl-sabrelite.dtb", 0x10000000, 0x40000000 },
  { "imx7d-sdb.dtb", 0x80000000, 0x80000000 },
};

std::string real_tree(char const *file)
{
  std::string const path = Real_trees + "/" + file;
  EXPECT_TRUE(exists(path)) << path << ": run `bash scripts/deps.sh check`";
  return path;
}

TEST(Fdt_real_trees, MemoryIsTheBoards)
{
  for (Real_tree const &t : Real_trees_of_boards)
    {
      SCOPED_TRACE(t.file);
      Placed p(read_bytes(real_tree(t.file)));
      Fdt fdt;
      Fdt::Status s = p.check(fdt);
      ASSERT_TRUE(s.ok()) << reason(s);
      Fdt::Ranges r;
      s = fdt.memory(r);
      EXPECT_TRUE(s.ok()) << reason(s);
      EXPECT_EQ(banks(r), Banks({ { t.base, t.size } }));
      Fdt::Property model;
      EXPECT_TRUE(fdt.property("/", "model", model).ok());
      EXPECT_NE(model.string(), nullptr);
      Fdt::Property out;
      EXPECT_TRUE(fdt.property("/chosen", "stdout-path", out).ok());
      EXPECT_NE(out.string(), nullptr);
    }
}

TEST(Fdt_real_trees, AgreeWithLibfdt)
{
  std::vector<std::string> files;
  for (Real_tree const &t : Real_trees_of_boards)
    files.push_back(real_tree(t.file));
  expect_agreement(files);
}

// ---- what is not a tree, and broken trees ---------------------------------------------------

void put32(Bytes &b, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    b.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}

uint32_t get32(Bytes const &b, size_t at)
{
  return uint32_t(b.at(at)) << 24 | b.at(at + 1) << 16 | b.at(at + 2) << 8 | b.at(at + 3);
}

// The fields of model.dtb, the tree the cases break.
struct Layout
{
  explicit Layout(Bytes const &b)
      : size(get32(b, 4)), st(get32(b, 8)), str(get32(b, 12)), st_size(get32(b, 36)),
        str_size(get32(b, 32))
  {
  }
  uint32_t size, st, str, st_size, str_size;
  uint32_t first_prop() const { return st + 8; } // behind the root's token and empty name
};

// The first property with an empty value (model.dtb's "nq,empty").
uint32_t empty_prop(Bytes const &b, Layout const &l)
{
  uint32_t at = l.st;
  while (get32(b, at) != 3 || get32(b, at + 4) != 0)
    at += 4;
  return at;
}

enum class Libfdt
{
  Refuses,
  Accepts, // the reader is stricter: the case says why
};

struct Broken
{
  char const *what;
  std::function<void(Bytes &, Layout const &)> breaks;
  std::function<std::string(Bytes const &, Layout const &)> reason;
  Libfdt libfdt;
};

std::vector<Broken> const broken_cases()
{
  using L = Layout const &;
  auto fixed = [](char const *r) { return [r](Bytes const &, L) { return std::string(r); }; };
  return {
    { "bad magic", [](Bytes &b, L) { put32(b, 0, 0x12345678); }, fixed("bad magic 0x12345678"),
      Libfdt::Refuses },
    // libfdt reads every version from 2 whose last compatible version it knows; the loader
    // reads only the two versions it knows.
    { "version too new", [](Bytes &b, L) { put32(b, 20, 18); }, fixed("version 18 too new"),
      Libfdt::Accepts },
    { "version too old", [](Bytes &b, L) { put32(b, 20, 15); }, fixed("version 15 too old"),
      Libfdt::Refuses },
    { "last compatible version too new", [](Bytes &b, L) { put32(b, 24, 18); },
      fixed("last compatible version 18 too new for version 17"), Libfdt::Refuses },
    { "last compatible version above the version",
      [](Bytes &b, L) {
        put32(b, 20, 16);
        put32(b, 24, 17);
      },
      fixed("last compatible version 17 too new for version 16"), Libfdt::Refuses },
    { "total size past the readable range", [](Bytes &b, L l) { put32(b, 4, l.size + 1); },
      [](Bytes const &, L l) { return "total size " + hex(l.size + 1) + " runs past RAM"; },
      Libfdt::Refuses },
    { "total size below the header", [](Bytes &b, L) { put32(b, 4, 0x20); },
      fixed("total size 0x20 below the header"), Libfdt::Refuses },
    // A version 17 header is four bytes longer than a version 16 one.
    { "total size between the two headers' sizes", [](Bytes &b, L) { put32(b, 4, 0x26); },
      fixed("total size 0x26 below the header"), Libfdt::Refuses },
    { "total size of the version 16 header",
      [](Bytes &b, L) {
        put32(b, 20, 16);
        put32(b, 4, 0x24);
      },
      fixed("reservation block at 0x28 outside the tree"), Libfdt::Refuses },
    { "total size beyond 2 GiB", [](Bytes &b, L) { put32(b, 4, 0x80000000); },
      fixed("total size 0x80000000 too large"), Libfdt::Refuses },
    { "reservation block outside the tree", [](Bytes &b, L l) { put32(b, 16, (l.size + 8) & ~7u); },
      [](Bytes const &, L l) {
        return "reservation block at " + hex((l.size + 8) & ~7u) + " outside the tree";
      },
      Libfdt::Refuses },
    { "reservation block in the header", [](Bytes &b, L) { put32(b, 16, 0x20); },
      fixed("reservation block at 0x20 outside the tree"), Libfdt::Refuses },
    // libfdt reads the entries wherever they lie; the format puts them on 8-byte boundaries.
    { "reservation block off its alignment",
      [](Bytes &b, L l) {
        b.insert(b.begin() + 0x28, 4, 0); // the same blocks, four bytes on
        put32(b, 4, l.size + 4);
        put32(b, 8, l.st + 4);
        put32(b, 12, l.str + 4);
        put32(b, 16, 0x2c);
      },
      fixed("reservation block at 0x2c not 8-byte aligned"), Libfdt::Accepts },
    { "reservation block without its end marker",
      [](Bytes &b, L l) { put32(b, 16, (l.size - 8) & ~7u); },
      fixed("reservation block without its end marker"), Libfdt::Refuses },
    // libfdt reads tokens relative to the block's start; the format aligns the block.
    { "structure block off its alignment",
      [](Bytes &b, L l) {
        put32(b, 8, l.st + 2);
        b.insert(b.begin() + l.st, 2, 0); // the same tokens, two bytes on
        put32(b, 4, l.size + 2);
        put32(b, 12, l.str + 2);
      },
      [](Bytes const &, L l) {
        return "structure block at " + hex(l.st + 2) + " not 4-byte aligned";
      },
      Libfdt::Accepts },
    { "structure block past the total size", [](Bytes &b, L l) { put32(b, 36, l.size); },
      [](Bytes const &, L l) {
        return "structure block at " + hex(l.st) + "+" + hex(l.size) + " outside the tree";
      },
      Libfdt::Refuses },
    { "structure block size wrapping round", [](Bytes &b, L) { put32(b, 36, 0xfffffff8); },
      [](Bytes const &, L l) {
        return "structure block at " + hex(l.st) + "+0xfffffff8 outside the tree";
      },
      Libfdt::Refuses },
    { "strings block past the total size", [](Bytes &b, L l) { put32(b, 12, l.size - 4); },
      [](Bytes const &, L l) {
        return "strings block at " + hex(l.size - 4) + "+" + hex(l.str_size) + " outside the tree";
      },
      Libfdt::Refuses },
    { "strings unterminated", [](Bytes &b, L l) { put32(b, 32, l.str_size - 1); },
      [](Bytes const &b, L l) {
        // The last string loses its NUL: it starts behind the one before.
        uint32_t last = l.str + l.str_size - 1;
        while (b[last - 1])
          --last;
        return "property name at " + hex(last) + " unterminated";
      },
      Libfdt::Refuses },
    { "property running past the structure block by a byte",
      [](Bytes &b, L l) { put32(b, l.first_prop() + 4, l.st + l.st_size - l.first_prop() - 11); },
      [](Bytes const &, L l) {
        return "property at " + hex(l.first_prop()) + " runs past the structure block";
      },
      Libfdt::Refuses },
    { "property ending at the structure block's end",
      [](Bytes &b, L l) { put32(b, l.first_prop() + 4, l.st + l.st_size - l.first_prop() - 12); },
      fixed("no FDT_END in the structure block"), Libfdt::Refuses },
    { "property length wrapping round",
      [](Bytes &b, L l) { put32(b, l.first_prop() + 4, 0xfffffffc); },
      [](Bytes const &, L l) {
        return "property at " + hex(l.first_prop()) + " runs past the structure block";
      },
      Libfdt::Refuses },
    // libfdt 1.6.1 takes a length from 2^31 up as negative: with -3 on an empty value its
    // next token is where it was, and it reads the tree as sound.
    { "property length wrapping round to the next token",
      [](Bytes &b, L l) { put32(b, empty_prop(b, l) + 4, 0xfffffffd); },
      [](Bytes const &b, L l) {
        return "property at " + hex(empty_prop(b, l)) + " runs past the structure block";
      },
      Libfdt::Accepts },
    { "name offset past the strings",
      [](Bytes &b, L l) { put32(b, l.first_prop() + 8, l.str_size); },
      [](Bytes const &, L l) {
        return "property name offset " + hex(l.str_size) + " past the strings";
      },
      Libfdt::Refuses },
    { "missing FDT_END", [](Bytes &b, L l) { put32(b, 36, l.st_size - 4); },
      fixed("no FDT_END in the structure block"), Libfdt::Refuses },
    { "unknown token", [](Bytes &b, L l) { put32(b, l.first_prop(), 5); },
      [](Bytes const &, L l) { return "bad token 0x5 at " + hex(l.first_prop()); },
      Libfdt::Refuses },
    { "node name unterminated",
      [](Bytes &b, L l) {
        // The block ends inside "chosen".
        uint32_t at = l.st;
        while (memcmp(&b[at], "chosen", 7))
          ++at;
        put32(b, 36, at + 3 - l.st);
      },
      [](Bytes const &b, L l) {
        uint32_t at = l.st;
        while (memcmp(&b[at], "chosen", 7))
          ++at;
        return "node name at " + hex(at) + " unterminated";
      },
      Libfdt::Refuses },
    { "root node named", [](Bytes &b, L l) { b[l.st + 4] = 'x'; },
      [](Bytes const &, L l) { return "root node named at " + hex(l.st); }, Libfdt::Refuses },
    { "no root node", [](Bytes &b, L l) { put32(b, l.st, 4); },
      [](Bytes const &, L l) { return "no root node at " + hex(l.st); }, Libfdt::Refuses },
    { "root node not closed", [](Bytes &b, L l) { put32(b, l.st + l.st_size - 8, 4); },
      [](Bytes const &, L l) { return "FDT_END inside a node at " + hex(l.st + l.st_size - 4); },
      Libfdt::Refuses },
    { "token behind the root node", [](Bytes &b, L l) { put32(b, l.st + l.st_size - 4, 4); },
      [](Bytes const &, L l) {
        return "token 0x4 after the root node at " + hex(l.st + l.st_size - 4);
      },
      Libfdt::Refuses },
  };
}

TEST(Fdt_check, BrokenTreesAreRefusedWithTheirReason)
{
  Bytes const base = tree("model");
  Layout const l(base);
  // The case's breaks must meet what they break.
  ASSERT_EQ(get32(base, l.first_prop()), 3u);
  ASSERT_EQ(get32(base, l.st + l.st_size - 8), 2u);
  ASSERT_EQ(get32(base, l.st + l.st_size - 4), 9u);

  Temp_dir dir;
  std::vector<Broken> const cases = broken_cases();
  std::vector<std::string> files;
  std::vector<Bytes> blobs;
  for (size_t i = 0; i < cases.size(); ++i)
    {
      Bytes b = base;
      cases[i].breaks(b, l);
      blobs.push_back(b);
      files.push_back(dir.path() + "/" + std::to_string(i) + ".dtb");
      write_bytes(files.back(), b);
    }
  std::vector<std::string> const libfdt = libfdt_answers(files);
  for (size_t i = 0; i < cases.size(); ++i)
    {
      SCOPED_TRACE(cases[i].what);
      Placed p(blobs[i]);
      Fdt fdt;
      EXPECT_EQ(reason(p.check(fdt)), cases[i].reason(base, l));
      EXPECT_FALSE(fdt.valid());
      bool const refused = libfdt[i].rfind("check 0\n", 0) != 0;
      EXPECT_EQ(refused, cases[i].libfdt == Libfdt::Refuses) << libfdt[i];
    }
}

// What the firmware may leave in r2 instead of a tree.
TEST(Fdt_check, NoTreeIsToldApart)
{
  auto le = [](std::vector<uint32_t> words) {
    Bytes b;
    for (uint32_t w : words)
      for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return b;
  };
  // ATAG_CORE of 5 words (flags, page size, root device), or of 2, then ATAG_NONE.
  Bytes const atags5 = le({ 5, 0x54410001, 1, 4096, 0x100, 0, 0, 0, 0, 0 });
  Bytes const atags2 = le({ 2, 0x54410001, 0, 0, 0, 0, 0, 0, 0, 0 });
  Bytes const not_core = le({ 5, 0x54410002, 1, 4096, 0x100, 0, 0, 0, 0, 0 });
  Bytes const size_3 = le({ 3, 0x54410001, 1, 0, 0, 0, 0, 0, 0, 0 });
  Bytes garbage(64, 0);
  memcpy(garbage.data(), "garbage!", 8);

  struct
  {
    char const *what;
    Bytes const &bytes;
    char const *reason;
  } const cases[] = {
    { "ATAGs, ATAG_CORE of 5 words", atags5, "ATAGs" },
    { "ATAGs, ATAG_CORE of 2 words", atags2, "ATAGs" },
    { "a first tag that is not ATAG_CORE", not_core, "bad magic 0x05000000" },
    { "ATAG_CORE of another size", size_3, "bad magic 0x03000000" },
    { "garbage", garbage, "bad magic 0x67617262" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      Placed p(c.bytes);
      Fdt fdt;
      EXPECT_EQ(reason(p.check(fdt)), c.reason);
      EXPECT_FALSE(fdt.valid());
    }

  Fdt fdt;
  EXPECT_EQ(reason(fdt.check(0, 0, 0x100000000ull)), "null");
  Fdt::Ranges r;
  EXPECT_EQ(reason(fdt.memory(r)), "no tree checked");
  Fdt::Property v;
  EXPECT_EQ(reason(fdt.property("/", "model", v)), "no tree checked");
}

// The candidate's header is read only inside the readable range, and a tree only when it all
// lies there.
TEST(Fdt_check, OnlyTheReadableRangeIsRead)
{
  Bytes const b = tree("model");
  Placed p(b);
  unsigned long const a = p.addr();
  std::string const past = "total size " + hex(b.size()) + " runs past RAM";
  struct
  {
    char const *what;
    unsigned long addr;
    unsigned long long begin, end;
    std::string reason; // empty: a tree
  } const cases[] = {
    { "the whole tree", a, a, a + b.size(), "" },
    { "a range reaching to 4 GiB", a, 0, 0x100000000ull, "" },
    { "below the range", a, a + 1, a + b.size(), "header outside RAM" },
    { "at the range's end", a, a - 0x100, a, "header outside RAM" },
    { "the header cut by the range", a, a, a + 39, "header outside RAM" },
    { "the tree cut by the range", a, a, a + b.size() - 1, past },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      Fdt fdt;
      Fdt::Status const s = fdt.check(c.addr, c.begin, c.end);
      EXPECT_EQ(s.ok() ? "" : reason(s), c.reason);
      EXPECT_EQ(fdt.valid(), c.reason.empty());
    }
}

} // namespace
