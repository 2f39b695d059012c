#include "fdt.h"

#include <stdio.h>
#include <string.h>

namespace {

enum : uint32_t
{
  Magic = 0xd00dfeed,
  Atag_core = 0x54410001, // the older list's first tag

  // Header fields.
  H_magic = 0,
  H_total_size = 4,
  H_off_struct = 8,
  H_off_strings = 12,
  H_off_rsv = 16,
  H_version = 20,
  H_last_comp = 24,
  H_size_strings = 32,
  H_size_struct = 36, // from version 17
  Header_v16 = 36,
  Header_v17 = 40,

  // Structure block tokens.
  Begin_node = 1,
  End_node = 2,
  Prop = 3,
  Nop = 4,
  End = 9,

  Rsv_entry = 16,
  Max_total_size = 0x7fffffff, // offsets and their small sums then never wrap
};

// Formats indexed by Fdt::Error, each with at most the two values of its status.
char const *const Reasons[] = {
  "ok",
  "no tree checked",
  "null",
  "header outside RAM",
  "ATAGs",
  "bad magic 0x%08x",
  "version %u too old",
  "version %u too new",
  "last compatible version %u too new for version %u",
  "total size 0x%x below the header",
  "total size 0x%x too large",
  "total size 0x%x runs past RAM",
  "reservation block at 0x%x not 8-byte aligned",
  "reservation block at 0x%x outside the tree",
  "reservation block without its end marker",
  "structure block at 0x%x not 4-byte aligned",
  "structure block at 0x%x+0x%x outside the tree",
  "strings block at 0x%x+0x%x outside the tree",
  "no root node at 0x%x",
  "root node named at 0x%x",
  "bad token 0x%x at 0x%x",
  "node name at 0x%x unterminated",
  "property at 0x%x runs past the structure block",
  "property name offset 0x%x past the strings",
  "property name at 0x%x unterminated",
  "no FDT_END in the structure block",
  "nodes nested deeper than 64 at 0x%x",
  "FDT_END inside a node at 0x%x",
  "token 0x%x after the root node at 0x%x",
  "not found",
  "#address-cells of %u bytes",
  "#size-cells of %u bytes",
  "#address-cells %u not 1 or 2",
  "#size-cells %u not 1 or 2",
  "reg of %u bytes at 0x%x not whole banks",
  "more than 32 ranges",
};
static_assert(sizeof(Reasons) / sizeof(Reasons[0]) == Fdt::Too_many_ranges + 1,
              "a reason for every error");
static_assert(Fdt::Max_depth == 64 && Fdt::Ranges::Capacity == 32, "the reason texts' figures");

Fdt::Status fail(Fdt::Error e, uint32_t value = 0, uint32_t value2 = 0)
{
  Fdt::Status s;
  s.error = e;
  s.value = value;
  s.value2 = value2;
  return s;
}

uint32_t le32(char const *p)
{
  unsigned char const *b = reinterpret_cast<unsigned char const *>(p);
  return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

uint32_t align4(uint32_t o)
{
  return (o + 3) & ~uint32_t(3);
}

// [off, off + size) inside [header, total): the blocks begin behind the header.
bool block_inside(uint32_t off, uint32_t size, uint32_t header, uint32_t total)
{
  return off >= header && off <= total && size <= total - off;
}

// The node name `name` answers to the path component [c, c + n): exactly, or, when the
// component has no unit address, as "component@unit".
bool name_matches(char const *name, char const *c, size_t n)
{
  bool unit = false;
  for (size_t i = 0; i < n; ++i)
    {
      if (name[i] != c[i])
        return false;
      unit |= c[i] == '@';
    }
  return name[n] == 0 || (!unit && name[n] == '@');
}

bool is_memory_node_name(char const *name)
{
  char const m[] = "memory";
  size_t i = 0;
  for (; m[i]; ++i)
    if (name[i] != m[i])
      return false;
  return name[i] == 0 || name[i] == '@';
}

} // namespace

uint32_t Fdt::be32(char const *p)
{
  unsigned char const *b = reinterpret_cast<unsigned char const *>(p);
  return uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

uint64_t Fdt::be64(char const *p)
{
  return uint64_t(be32(p)) << 32 | be32(p + 4);
}

void Fdt::Status::reason(char *buf, size_t size) const
{
  snprintf(buf, size, Reasons[error], value, value2);
}

char const *Fdt::Property::string() const
{
  return length && !data[length - 1] ? data : nullptr;
}

Fdt::Status Fdt::check(unsigned long addr, unsigned long long ram_begin, unsigned long long ram_end)
{
  *this = Fdt();
  if (!addr)
    return fail(Null);
  // Every tree is larger than the newest header, so reading that much is safe to try.
  if (addr < ram_begin || addr >= ram_end || ram_end - addr < Header_v17)
    return fail(Header_outside_ram);

  char const *b = reinterpret_cast<char const *>(addr);
  uint32_t const first = le32(b);
  if ((first == 2 || first == 5) && le32(b + 4) == Atag_core)
    return fail(Atags);
  uint32_t const magic = be32(b + H_magic);
  if (magic != Magic)
    return fail(Bad_magic, magic);

  uint32_t const version = be32(b + H_version);
  uint32_t const last_comp = be32(b + H_last_comp);
  if (version < 16)
    return fail(Version_too_old, version);
  if (version > 17)
    return fail(Version_too_new, version);
  if (last_comp > version)
    return fail(Last_comp_too_new, last_comp, version);
  uint32_t const header = version >= 17 ? Header_v17 : Header_v16;

  uint32_t const size = be32(b + H_total_size);
  if (size < header)
    return fail(Size_below_header, size);
  if (size > Max_total_size)
    return fail(Size_too_large, size);
  if (size > ram_end - addr)
    return fail(Size_past_ram, size);

  uint32_t const rsv = be32(b + H_off_rsv);
  if (rsv % 8)
    return fail(Rsv_unaligned, rsv);
  if (rsv < header || rsv > size)
    return fail(Rsv_outside, rsv);
  uint32_t rsv_count = 0;
  for (uint32_t at = rsv;; at += Rsv_entry, ++rsv_count)
    {
      if (size - at < Rsv_entry)
        return fail(Rsv_no_end);
      if (!be64(b + at + 8))
        break;
    }

  uint32_t const st = be32(b + H_off_struct);
  if (st % 4)
    return fail(Struct_unaligned, st);
  // A version 16 header has no structure size: the block may reach the total size.
  uint32_t const st_size = version >= 17 ? be32(b + H_size_struct) : (st <= size ? size - st : 0);
  if (!block_inside(st, st_size, header, size))
    return fail(Struct_outside, st, st_size);
  uint32_t const str = be32(b + H_off_strings);
  uint32_t const str_size = be32(b + H_size_strings);
  if (!block_inside(str, str_size, header, size))
    return fail(Strings_outside, str, str_size);

  Fdt t;
  t._blob = b;
  t._size = size;
  t._rsv = rsv;
  t._rsv_count = rsv_count;
  t._struct_begin = st;
  t._struct_end = st + st_size;
  t._strings_begin = str;
  t._strings_end = str + str_size;

  // The root node first, nothing but FDT_END behind it.
  unsigned depth = 0;
  bool root_closed = false;
  for (uint32_t at = st;;)
    {
      Token k;
      Status s = t.token(at, k);
      if (!s.ok())
        return s;
      if (at == st && k.tag != Begin_node)
        return fail(No_root, at);
      if (root_closed && k.tag != End)
        return fail(After_root, k.tag, at);
      switch (k.tag)
        {
        case Begin_node:
          if (!depth && k.name[0])
            return fail(Root_named, at);
          if (++depth > Max_depth)
            return fail(Too_deep, at);
          break;
        case End_node:
          root_closed = --depth == 0;
          break;
        case End:
          if (depth)
            return fail(End_inside_node, at);
          *this = t;
          return Status();
        }
      at = k.next;
    }
}

Fdt::Status Fdt::token(uint32_t at, Token &t) const
{
  if (at > _struct_end || _struct_end - at < 4)
    return fail(No_end);
  char const *const p = _blob + at;
  t.tag = be32(p);
  t.name = nullptr;
  t.value = nullptr;
  t.length = 0;
  switch (t.tag)
    {
      case Begin_node: {
        uint32_t e = at + 4;
        while (e < _struct_end && _blob[e])
          ++e;
        if (e == _struct_end)
          return fail(Name_unterminated, at + 4);
        t.name = p + 4;
        t.next = align4(e + 1);
        return Status();
      }
      case Prop: {
        if (_struct_end - at < 12 || be32(p + 4) > _struct_end - at - 12)
          return fail(Prop_past_struct, at);
        uint32_t const name_off = be32(p + 8);
        if (name_off >= _strings_end - _strings_begin)
          return fail(Name_offset_past, name_off);
        uint32_t e = _strings_begin + name_off;
        while (e < _strings_end && _blob[e])
          ++e;
        if (e == _strings_end)
          return fail(Prop_name_unterminated, _strings_begin + name_off);
        t.name = _blob + _strings_begin + name_off;
        t.value = p + 12;
        t.length = be32(p + 4);
        t.next = align4(at + 12 + t.length);
        return Status();
      }
    case End_node:
    case Nop:
    case End:
      t.next = at + 4;
      return Status();
    default:
      return fail(Bad_token, t.tag, at);
    }
}

// The next node in the order of the blob; Not_found at FDT_END.
Fdt::Status Fdt::next_node(Cursor &c, Node &n) const
{
  if (!valid())
    return fail(Unchecked);
  for (;;)
    {
      Token t;
      Status s = token(c.at, t);
      if (!s.ok())
        return s;
      uint32_t const at = c.at;
      c.at = t.next;
      switch (t.tag)
        {
        case Begin_node:
          n.at = at;
          n.depth = ++c.depth;
          n.name = t.name;
          n.props = t.next;
          return Status();
        case End_node:
          --c.depth;
          break;
        case End:
          return fail(Not_found);
        }
    }
}

// A node's properties are those between its name and its first child or its end; the first
// of a name counts.
Fdt::Status Fdt::find_property(Node const &n, char const *name, Property &out) const
{
  for (uint32_t at = n.props;;)
    {
      Token t;
      Status s = token(at, t);
      if (!s.ok())
        return s;
      if (t.tag == Prop)
        {
          size_t i = 0;
          while (t.name[i] && t.name[i] == name[i])
            ++i;
          if (t.name[i] == name[i])
            {
              out.data = t.value;
              out.length = t.length;
              return Status();
            }
        }
      else if (t.tag != Nop)
        return fail(Not_found);
      at = t.next;
    }
}

// The 4-byte value of the property `name` of `n` in `v`, which stays as it is where absent.
Fdt::Status Fdt::cell_count(Node const &n, char const *name, Error bad_length, uint32_t &v) const
{
  Property p;
  Status s = find_property(n, name, p);
  if (s.error == Not_found)
    return Status();
  if (!s.ok())
    return s;
  if (p.length != 4)
    return fail(bad_length, p.length);
  v = be32(p.data);
  return Status();
}

// A node's #address-cells and #size-cells, 2 and 1 where absent.
Fdt::Status Fdt::cells(Node const &n, Cells &c) const
{
  c = Cells{ 2, 1 };
  Status s = cell_count(n, "#address-cells", Address_cells_length, c.address);
  return s.ok() ? cell_count(n, "#size-cells", Size_cells_length, c.size) : s;
}

Fdt::Status Fdt::bank_cells(Cells c)
{
  if (c.address != 1 && c.address != 2)
    return fail(Address_cells_value, c.address);
  if (c.size != 1 && c.size != 2)
    return fail(Size_cells_value, c.size);
  return Status();
}

Fdt::Status Fdt::add_banks(Property const &reg, Cells c, Node const &n, Ranges &out)
{
  uint32_t const bank = (c.address + c.size) * 4;
  if (reg.length % bank)
    return fail(Reg_length, reg.length, n.at);
  for (uint32_t o = 0; o < reg.length; o += bank)
    {
      if (out.count == Ranges::Capacity)
        return fail(Too_many_ranges);
      char const *p = reg.data + o;
      Range &r = out.range[out.count++];
      r.base = c.address == 2 ? be64(p) : be32(p);
      p += c.address * 4;
      r.size = c.size == 2 ? be64(p) : be32(p);
    }
  return Status();
}

Fdt::Status Fdt::root_cells(Cells &c) const
{
  Cursor k = first();
  Node root;
  Status s = next_node(k, root);
  return s.ok() ? cells(root, c) : s;
}

Fdt::Status Fdt::memory(Ranges &out) const
{
  out.count = 0;
  Cursor k = first();
  Node n;
  Status s = next_node(k, n);
  Cells c;
  if (s.ok())
    s = cells(n, c);
  if (s.ok())
    s = bank_cells(c);
  while (s.ok())
    {
      s = next_node(k, n);
      if (!s.ok())
        break;
      if (n.depth != 2)
        continue;
      Property p;
      if (!is_memory_node_name(n.name))
        {
          s = find_property(n, "device_type", p);
          bool const typed = s.ok() && p.length == 7 && !memcmp(p.data, "memory", 7);
          if (!s.ok() && s.error != Not_found)
            break;
          s = Status();
          if (!typed)
            continue;
        }
      s = find_property(n, "reg", p);
      if (s.ok())
        s = add_banks(p, c, n, out);
      else if (s.error == Not_found)
        s = Status();
    }
  if (s.error == Not_found)
    return Status();
  out.count = 0;
  return s;
}

Fdt::Status Fdt::reservations(Ranges &out) const
{
  out.count = 0;
  if (!valid())
    return fail(Unchecked);
  if (_rsv_count > Ranges::Capacity)
    return fail(Too_many_ranges);
  for (uint32_t i = 0; i < _rsv_count; ++i)
    {
      char const *e = _blob + _rsv + i * Rsv_entry;
      out.range[i] = Range{ be64(e), be64(e + 8) };
    }
  out.count = _rsv_count;
  return Status();
}

Fdt::Status Fdt::reserved_memory(Ranges &out) const
{
  out.count = 0;
  Cursor k = first();
  Node n;
  Status s;
  for (;;)
    {
      s = next_node(k, n);
      if (!s.ok())
        return s.error == Not_found ? Status() : s;
      if (n.depth == 2 && name_matches(n.name, "reserved-memory", 15))
        break;
    }
  Cells c;
  s = cells(n, c);
  if (s.ok())
    s = bank_cells(c);
  while (s.ok())
    {
      s = next_node(k, n);
      if (!s.ok() || n.depth <= 2)
        break;
      if (n.depth != 3)
        continue;
      Property reg;
      s = find_property(n, "reg", reg);
      if (s.ok())
        s = add_banks(reg, c, n, out);
      else if (s.error == Not_found)
        s = Status();
    }
  if (s.ok() || s.error == Not_found)
    return Status();
  out.count = 0;
  return s;
}

Fdt::Status Fdt::property(char const *path, char const *name, Property &out) const
{
  if (!path || path[0] != '/')
    return fail(Not_found);
  Cursor k = first();
  Node n;
  Status s = next_node(k, n); // the root
  if (!s.ok())
    return s;
  char const *c = path;
  for (;;)
    {
      while (*c == '/')
        ++c;
      if (!*c)
        return find_property(n, name, out);
      size_t len = 0;
      while (c[len] && c[len] != '/')
        ++len;
      // The first child of the matched node that answers to the component.
      unsigned const parent = n.depth;
      do
        {
          s = next_node(k, n);
          if (!s.ok())
            return s;
          if (n.depth <= parent)
            return fail(Not_found);
      } while (n.depth != parent + 1 || !name_matches(n.name, c, len));
      c += len;
    }
}
