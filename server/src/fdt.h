#pragma once

// The flattened device tree that the firmware hands over: checked once where it lies, then
// read in place and never written. The firmware may put the blob at any address, and with the
// MMU off a misaligned word access faults, so every field is read a byte at a time
// (big-endian). Every offset is checked against the block it lies in, so a broken tree is
// never read past its bounds. No heap; the lists the queries fill have a fixed capacity.

#include <stddef.h>
#include <stdint.h>

class Fdt
{
public:
  // Why a candidate is not a tree the reader reads, or why a query has no answer. Each has a
  // reason text of its own (Status::reason); offsets in the texts count from the blob's
  // first byte.
  enum Error : uint8_t
  {
    Ok,
    Unchecked,              // "no tree checked"
    Null,                   // "null"
    Header_outside_ram,     // "header outside RAM"
    Atags,                  // "ATAGs"
    Bad_magic,              // "bad magic 0x12345678"
    Version_too_old,        // "version 15 too old"
    Version_too_new,        // "version 18 too new"
    Last_comp_too_new,      // "last compatible version 18 too new for version 17"
    Size_below_header,      // "total size 0x20 below the header"
    Size_too_large,         // "total size 0x80000000 too large"
    Size_past_ram,          // "total size 0x... runs past RAM"
    Rsv_unaligned,          // "reservation block at 0x2c not 8-byte aligned"
    Rsv_outside,            // "reservation block at 0x... outside the tree"
    Rsv_no_end,             // "reservation block without its end marker"
    Struct_unaligned,       // "structure block at 0x3a not 4-byte aligned"
    Struct_outside,         // "structure block at 0x38+0x... outside the tree"
    Strings_outside,        // "strings block at 0x...+0x... outside the tree"
    No_root,                // "no root node at 0x38"
    Root_named,             // "root node named at 0x38"
    Bad_token,              // "bad token 0x5 at 0x..."
    Name_unterminated,      // "node name at 0x... unterminated"
    Prop_past_struct,       // "property at 0x... runs past the structure block"
    Name_offset_past,       // "property name offset 0x... past the strings"
    Prop_name_unterminated, // "property name at 0x... unterminated"
    No_end,                 // "no FDT_END in the structure block"
    Too_deep,               // "nodes nested deeper than 64 at 0x..."
    End_inside_node,        // "FDT_END inside a node at 0x..."
    After_root,             // "token 0x4 after the root node at 0x..."
    // Query answers.
    Not_found,            // "not found"
    Address_cells_length, // "#address-cells of 8 bytes"
    Size_cells_length,    // "#size-cells of 8 bytes"
    Address_cells_value,  // "#address-cells 3 not 1 or 2"
    Size_cells_value,     // "#size-cells 0 not 1 or 2"
    Reg_length,           // "reg of 12 bytes at 0x... not whole banks"
    Too_many_ranges,      // "more than 32 ranges"
  };

  struct Status
  {
    Error error = Ok;
    unsigned value = 0, value2 = 0; // what the reason text names

    bool ok() const { return error == Ok; }
    // The reason as one short text without a line end, cut to `size` bytes with its NUL.
    void reason(char *buf, size_t size) const;
  };

  // 64-bit ranges of physical memory, as the tree gives them.
  struct Range
  {
    uint64_t base, size;
  };

  struct Ranges
  {
    enum
    {
      Capacity = 32
    };
    Range range[Capacity];
    unsigned count = 0;
  };

  struct Cells
  {
    uint32_t address, size;
  };

  // A property's value where it lies in the blob, at any alignment.
  struct Property
  {
    char const *data = nullptr;
    uint32_t length = 0;

    // The value as a C string when it ends in a NUL, else null.
    char const *string() const;
  };

  enum
  {
    Max_depth = 64, // deeper nesting is refused; no real tree comes near it
  };

  // Checks the candidate at `addr`: 0, ATAGs, garbage and a broken tree each get their reason.
  // Only [ram_begin, ram_end) is read, and only as far as the candidate's header and its
  // total size go. A tree counts when its header holds, its blocks lie inside its total
  // size, and its structure block walks from the root node to FDT_END with every token,
  // name and property inside its block. Until a check succeeds the reader has no tree.
  Status check(unsigned long addr, unsigned long long ram_begin, unsigned long long ram_end);

  bool valid() const { return _blob; }
  unsigned long address() const { return reinterpret_cast<unsigned long>(_blob); }
  uint32_t total_size() const { return _size; }

  // The root's #address-cells and #size-cells, 2 and 1 where absent.
  Status root_cells(Cells &cells) const;

  // Every bank of `reg` of every memory node under the root (named "memory" or "memory@...",
  // or with device_type "memory"), in the root's cells, which must be 1 or 2 each.
  Status memory(Ranges &out) const;

  // The memory reservation block's entries, up to the first of size 0, its end (check()
  // found it inside the total size).
  Status reservations(Ranges &out) const;

  // Every `reg` bank of the children of /reserved-memory, in that node's own cells (2 and 1
  // where absent, 1 or 2 each); none without the node.
  Status reserved_memory(Ranges &out) const;

  // The property `name` of the node at `path` ("/", "/chosen", "/soc/bus@2000000"; a
  // component without "@" also finds "name@unit"; the first match counts at each level).
  Status property(char const *path, char const *name, Property &out) const;

  static uint32_t be32(char const *p);
  static uint64_t be64(char const *p);

private:
  struct Token
  {
    uint32_t tag;
    uint32_t next;    // offset of the token behind it
    char const *name; // a node's or a property's name, NUL-terminated inside its block
    char const *value;
    uint32_t length; // a property's value
  };

  // A node and where its properties start.
  struct Node
  {
    uint32_t at;
    unsigned depth; // the root is 1
    char const *name;
    uint32_t props;
  };

  struct Cursor
  {
    uint32_t at;
    unsigned depth;
  };

  Status token(uint32_t at, Token &t) const;
  Cursor first() const { return Cursor{ _struct_begin, 0 }; }
  Status next_node(Cursor &c, Node &n) const;
  Status find_property(Node const &n, char const *name, Property &out) const;
  Status cell_count(Node const &n, char const *name, Error bad_length, uint32_t &v) const;
  Status cells(Node const &n, Cells &c) const;
  static Status bank_cells(Cells c);
  static Status add_banks(Property const &reg, Cells c, Node const &n, Ranges &out);

  char const *_blob = nullptr;
  uint32_t _size = 0;
  uint32_t _rsv = 0, _rsv_count = 0;
  uint32_t _struct_begin = 0, _struct_end = 0;
  uint32_t _strings_begin = 0, _strings_end = 0;
};
