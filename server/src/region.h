#pragma once

// Ranges of physical memory and the sorted, fixed-capacity lists that hold them. The loader
// records every range it uses before writing to it, so collisions show up as overlaps.

class Region
{
public:
  enum Type
  {
    No_mem = 0, // search windows and lookup keys; never handed to the kernel
    Kernel = 1,
    Sigma0 = 2,
    Boot = 3,
    Root = 4,
    Arch = 5,
    Ram = 6,
    Info = 7,
  };

  // Sub-types with a fixed meaning; other sub-types are the owner's own bookkeeping.
  enum Subtype_info
  {
    Info_acpi_rsdp = 0,
    Arch_acpi = 3,
    Arch_nvs = 4,
    Boot_temporary = 5,
  };

  // The invalid region [0, 0]; only there so that lists can have static backing arrays.
  constexpr Region() : _begin(0), _end(0), _name(nullptr), _t(No_mem), _s(0) {}

  // The one byte at an address, as a key for Region_list::find and contains.
  explicit Region(unsigned long long addr)
      : _begin(addr), _end(addr), _name(nullptr), _t(No_mem), _s(0)
  {
  }

  template <typename T>
  explicit Region(T const *ptr) : Region(static_cast<unsigned long long>(addr_of(ptr)))
  {
  }

  // [begin, end], both inclusive.
  Region(unsigned long long begin, unsigned long long end, char const *name = nullptr,
         Type t = No_mem, short sub = 0);

  // `size` bytes from `begin`.
  static Region start_size(unsigned long long begin, unsigned long size, char const *name = nullptr,
                           Type t = No_mem, short sub = 0);

  template <typename T>
  static Region start_size(T const *begin, unsigned long size, char const *name = nullptr,
                           Type t = No_mem, short sub = 0)
  {
    return start_size(static_cast<unsigned long long>(addr_of(begin)), size, name, t, sub);
  }

  unsigned long long begin() const { return _begin; }
  unsigned long long end() const { return _end; }
  void begin(unsigned long long b);
  void end(unsigned long long e);

  unsigned long long size() const { return _end - _begin + 1; }

  char const *name() const { return _name; }
  void name(char const *name) { _name = name; }
  Type type() const { return static_cast<Type>(_t); }
  void type(Type t) { _t = t; }
  short sub_type() const { return _s; }
  void sub_type(short s) { _s = s; }

  // Entirely below `o`.
  bool operator<(Region const &o) const { return _end < o._begin; }
  // Bounds are inclusive: sharing one address is overlapping.
  bool overlaps(Region const &o) const { return !(*this < o) && !(o < *this); }
  bool contains(Region const &o) const { return _begin <= o._begin && _end >= o._end; }
  bool invalid() const { return _begin == 0 && _end == 0; }

  // Bounds and size, without a line end.
  void print() const;
  // One full line: bounds, size, type label and name.
  void vprint() const;

private:
  template <typename T> static unsigned long addr_of(T const *p)
  {
    return reinterpret_cast<unsigned long>(p);
  }

  unsigned long long _begin;
  unsigned long long _end;
  char const *_name; // compared by identity when entries are merged
  short _t;
  short _s;
};

// Regions in ascending address order in an array the owner provides. The list applies an
// address limit (no entry reaches it) and a size limit (the most bytes ever recorded).
class Region_list
{
public:
  static constexpr unsigned long long No_limit = ~0ULL;

  void init(Region *store, unsigned size, char const *name,
            unsigned long long max_combined_size = No_limit,
            unsigned long long address_limit = No_limit);

  template <unsigned SIZE>
  void init(Region (&store)[SIZE], char const *name,
            unsigned long long max_combined_size = No_limit,
            unsigned long long address_limit = No_limit)
  {
    init(store, SIZE, name, max_combined_size, address_limit);
  }

  Region *begin() const { return _reg; }
  Region *end() const { return _end; }

  // First entry, in list order, that overlaps `o` or contains it entirely; null for none.
  Region *find(Region const &o) const;
  Region *contains(Region const &o) const;

  // Lowest / highest address aligned to 2^align at which `size` bytes fit inside `search`
  // without touching an entry; 0 when there is none.
  unsigned long long find_free(Region const &search, unsigned long long size, unsigned align) const;
  unsigned long long find_free_rev(Region const &search, unsigned long long size,
                                   unsigned align) const;

  // Applies the limits, then inserts. Overlapping an entry is fatal unless `may_overlap`.
  void add(Region const &r, bool may_overlap = false);
  void add_nolimitcheck(Region const &r, bool may_overlap = false);

  // Cuts `r` out of the entry that holds all of it; false when no entry does.
  bool sub(Region const &r);
  void remove(Region *r);

  // Joins neighbours of the same kind that lie on the same or on adjacent pages.
  void optimize();

  // Heading and one line per entry, in ascending address order.
  void dump() const;

private:
  Region *_end;
  Region *_max;
  Region *_reg;
  char const *_name;
  unsigned long long _max_combined_size;
  unsigned long long _address_limit;
  unsigned long long _combined_size; // all bytes ever inserted; the size limit counts these
};
