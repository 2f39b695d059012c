#pragma once

// Reading what a boot on the emulated board was made of: whole files, and the ELF files of
// the loader and the demo programs (their loadable segments, the record headers of types 16
// and 17, symbols). For the host programs that check a boot; input they cannot read ends the
// program with status 2.

#include <elf.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace Boot_files {

using Bytes = std::vector<unsigned char>;

// Prints "PROGRAM: what" and exits with status 2.
[[noreturn]] void die(std::string const &what);

Bytes read_file(std::string const &path);

// The CRC-32 of `b` (the polynomial of zlib and Ethernet), as the demo root task reports it.
uint32_t crc32(Bytes const &b);

// The device tree a boot's firmware handed over, as the test placed it or read it back from
// where QEMU put it: its bytes (its header's total size), its address, and its model and one
// RAM bank as fdtget (libfdt) reads them, which the test passes on.
struct Handed_tree
{
  Bytes bytes;
  uint64_t at = 0;
  std::string model;
  bool has_ram = false; // a memory node with a bank
  uint64_t ram_base = 0, ram_size = 0;

  bool given() const { return !bytes.empty(); }
};

// The tree of the file `path` at `at` (a number in C notation); `ram` is "BASE:SIZE" or empty.
Handed_tree read_handed_tree(std::string const &path, std::string const &at, std::string const &ram,
                             std::string const &model);

struct Elf
{
  std::string path;
  Bytes file;
  Elf32_Ehdr eh{};
  std::vector<Elf32_Phdr> loads;
  Elf32_Phdr const *type16 = nullptr, *type17 = nullptr;
  bool dynamic = false;
  std::vector<Elf32_Phdr> all;

  Elf(Elf const &) = delete; // the header pointers point into `all`
  Elf &operator=(Elf const &) = delete;

  explicit Elf(std::string const &p);

  // `n` bytes at the physical address `a` as the file initialises them.
  Bytes at(uint64_t a, size_t n) const;
  uint32_t word(uint64_t a) const;
  template <typename T> T record(uint64_t a) const
  {
    T t;
    Bytes b = at(a, sizeof(T));
    memcpy(&t, b.data(), sizeof(T));
    return t;
  }

  // A symbol's value from the symbol table, or die.
  uint32_t symbol(std::string const &name) const;
};

} // namespace Boot_files
