// libfdt's answers to the device tree reader's queries, the reference of the loader's reader
// (fdt_test, fdt_compare_fuzz): for each tree, one block of lines, ended by "end".
//
//   check RC                  fdt_check_full on the whole file; the rest only when RC is 0
//                             ("check old": a version before 16 that libfdt cannot judge)
//   size N                    the total size
//   cells A S                 the root's #address-cells and #size-cells, or "cells error"
//   memory BASE+SIZE...       every bank of the memory nodes under the root, or "memory error"
//   reservations BASE+SIZE... the memory reservation block's entries
//   reserved BASE+SIZE...     the reg banks of /reserved-memory's children, or "reserved error"
//   prop PATH NAME OFFSET LEN a property found by path and name (both in hexadecimal), its
//                             value's offset in the blob and its length; "prop PATH NAME none"
//
// The props asked for: a fixed set of paths and names, then every property of every node by
// the node's path, at most MAX of those (0: all).
//
// usage: fdt_libfdt [--props MAX] FILE...   one block per file, in the order given
//        fdt_libfdt --serve                 trees from standard input, each a 32-bit
//                                           little-endian size, a 32-bit MAX and the bytes;
//                                           one block per tree on standard output

extern "C" {
#include <libfdt.h>
}

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

enum
{
  Capacity = 32, // the reader's fixed capacity of a list of ranges
};

std::string hex(char const *s)
{
  std::string h;
  char b[3];
  for (; *s; ++s)
    {
      snprintf(b, sizeof(b), "%02x", static_cast<unsigned char>(*s));
      h += b;
    }
  return h.empty() ? "-" : h;
}

std::string range(uint64_t base, uint64_t size)
{
  char b[48];
  snprintf(b, sizeof(b), " 0x%llx+0x%llx", static_cast<unsigned long long>(base),
           static_cast<unsigned long long>(size));
  return b;
}

bool cells_of(void const *fdt, int node, int &ac, int &sc)
{
  ac = fdt_address_cells(fdt, node);
  sc = fdt_size_cells(fdt, node);
  return ac >= 1 && ac <= 2 && sc >= 1 && sc <= 2;
}

uint64_t cell_value(uint8_t const *p, int cells)
{
  uint64_t v = 0;
  for (int i = 0; i < cells * 4; ++i)
    v = v << 8 | p[i];
  return v;
}

// The `reg` banks of `node` appended to `out`; false when reg is not whole banks or the list
// is full.
bool add_banks(void const *fdt, int node, int ac, int sc, std::string &out, int &count)
{
  int len;
  auto const *reg = static_cast<uint8_t const *>(fdt_getprop(fdt, node, "reg", &len));
  if (!reg)
    return len == -FDT_ERR_NOTFOUND;
  int const bank = (ac + sc) * 4;
  if (len % bank)
    return false;
  for (int o = 0; o < len; o += bank)
    {
      if (++count > Capacity)
        return false;
      out += range(cell_value(reg + o, ac), cell_value(reg + o + ac * 4, sc));
    }
  return true;
}

std::string memory(void const *fdt)
{
  int ac, sc;
  if (!cells_of(fdt, 0, ac, sc))
    return "memory error";
  std::string out = "memory";
  int count = 0, node;
  fdt_for_each_subnode(node, fdt, 0)
  {
    char const *name = fdt_get_name(fdt, node, nullptr);
    bool named = name && (!strcmp(name, "memory") || !strncmp(name, "memory@", 7));
    int len;
    void const *type = fdt_getprop(fdt, node, "device_type", &len);
    bool typed = type && len == 7 && !memcmp(type, "memory", 7);
    if ((named || typed) && !add_banks(fdt, node, ac, sc, out, count))
      return "memory error";
  }
  return node == -FDT_ERR_NOTFOUND ? out : "memory error";
}

std::string reservations(void const *fdt)
{
  int const n = fdt_num_mem_rsv(fdt);
  if (n < 0 || n > Capacity)
    return "reservations error";
  std::string out = "reservations";
  for (int i = 0; i < n; ++i)
    {
      uint64_t a, s;
      if (fdt_get_mem_rsv(fdt, i, &a, &s))
        return "reservations error";
      out += range(a, s);
    }
  return out;
}

std::string reserved(void const *fdt)
{
  int const rm = fdt_path_offset(fdt, "/reserved-memory");
  if (rm == -FDT_ERR_NOTFOUND)
    return "reserved";
  int ac, sc;
  if (rm < 0 || !cells_of(fdt, rm, ac, sc))
    return "reserved error";
  std::string out = "reserved";
  int count = 0, node;
  fdt_for_each_subnode(node, fdt, rm)
  {
    if (!add_banks(fdt, node, ac, sc, out, count))
      return "reserved error";
  }
  return node == -FDT_ERR_NOTFOUND ? out : "reserved error";
}

std::string prop(void const *fdt, char const *path, char const *name)
{
  std::string line = "prop " + hex(path) + " " + hex(name);
  int const node = fdt_path_offset(fdt, path);
  int len = 0;
  void const *v = node < 0 ? nullptr : fdt_getprop(fdt, node, name, &len);
  if (!v)
    return line + " none";
  char b[32];
  snprintf(b, sizeof(b), " %ld %d",
           static_cast<long>(static_cast<char const *>(v) - static_cast<char const *>(fdt)), len);
  return line + b;
}

std::string answers(void const *fdt, size_t size, unsigned max_props)
{
  char b[64];
  // libfdt 1.6.1's fdt_check_full reads the root's name without checking that there is one,
  // and in a tree before version 16 whose header it accepts fdt_get_name may find none: such
  // a tree it cannot judge ("check old"; the loader's reader refuses every version before 16).
  if (size >= FDT_V17_SIZE && !fdt_check_header(fdt) && fdt_version(fdt) < 16)
    return "check old\nend\n";
  int const rc = fdt_check_full(fdt, size);
  snprintf(b, sizeof(b), "check %d\n", rc);
  std::string out = b;
  if (rc)
    return out + "end\n";
  snprintf(b, sizeof(b), "size %u\n", fdt_totalsize(fdt));
  out += b;
  int const ac = fdt_address_cells(fdt, 0), sc = fdt_size_cells(fdt, 0);
  if (ac < 0 || sc < 0)
    out += "cells error\n";
  else
    {
      snprintf(b, sizeof(b), "cells %d %d\n", ac, sc);
      out += b;
    }
  out += memory(fdt) + "\n" + reservations(fdt) + "\n" + reserved(fdt) + "\n";

  char const *const paths[] = { "/",        "/chosen", "/memory",   "/reserved-memory",
                                "/aliases", "/soc",    "//chosen/", "/nonexistent" };
  char const *const names[] = { "model",          "stdout-path", "reg",        "compatible",
                                "#address-cells", "device_type", "nonexistent" };
  for (char const *p : paths)
    for (char const *n : names)
      out += prop(fdt, p, n) + "\n";

  unsigned asked = 0;
  int depth = 0;
  // Past the root's end fdt_next_node gives the offset behind it, at depth -1.
  for (int node = 0; node >= 0 && depth >= 0 && (!max_props || asked < max_props);
       node = fdt_next_node(fdt, node, &depth))
    {
      char path[1024];
      if (fdt_get_path(fdt, node, path, sizeof(path)))
        continue;
      int p;
      fdt_for_each_property_offset(p, fdt, node)
      {
        char const *name;
        if (!fdt_getprop_by_offset(fdt, p, &name, nullptr))
          continue;
        out += prop(fdt, path, name) + "\n";
        if (max_props && ++asked >= max_props)
          break;
      }
    }
  return out + "end\n";
}

// The answers for a copy of `blob` in a heap block of exactly its size: nothing behind it is
// read.
std::string answers_in_block(std::vector<uint8_t> const &blob, unsigned max_props)
{
  void *copy = malloc(blob.size() ? blob.size() : 1);
  if (!blob.empty())
    memcpy(copy, blob.data(), blob.size());
  std::string const a = answers(copy, blob.size(), max_props);
  free(copy);
  return a;
}

// Reads exactly `n` bytes of standard input: false at its end before the first byte; a read
// that ends inside the `n` bytes or fails ends the helper with a message.
bool read_exactly(void *p, size_t n)
{
  size_t got = 0;
  while (got < n)
    {
      ssize_t const r = read(0, static_cast<char *>(p) + got, n - got);
      if (r < 0 && errno == EINTR)
        continue;
      if (r == 0 && got == 0)
        return false;
      if (r <= 0)
        {
          fprintf(stderr, "fdt_libfdt: input ended after %zu of %zu bytes (%s)\n", got, n,
                  r ? strerror(errno) : "end of input");
          exit(1);
        }
      got += static_cast<size_t>(r);
    }
  return true;
}

uint32_t le32(uint8_t const *b)
{
  return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

} // namespace

int main(int argc, char **argv)
{
  if (argc == 2 && !strcmp(argv[1], "--serve"))
    {
      for (uint8_t head[8]; read_exactly(head, sizeof(head));)
        {
          std::vector<uint8_t> blob(le32(head));
          if (!blob.empty() && !read_exactly(blob.data(), blob.size()))
            {
              fprintf(stderr, "fdt_libfdt: input ended before a tree\n");
              return 1;
            }
          fputs(answers_in_block(blob, le32(head + 4)).c_str(), stdout);
          fflush(stdout);
        }
      return 0;
    }

  unsigned max_props = 0;
  int a = 1;
  if (a + 1 < argc && !strcmp(argv[a], "--props"))
    {
      max_props = static_cast<unsigned>(strtoul(argv[a + 1], nullptr, 0));
      a += 2;
    }
  for (; a < argc; ++a)
    {
      FILE *f = fopen(argv[a], "rb");
      if (!f)
        {
          perror(argv[a]);
          return 1;
        }
      std::vector<uint8_t> blob;
      uint8_t buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof(buf), f));)
        blob.insert(blob.end(), buf, buf + n);
      fclose(f);
      fputs(answers_in_block(blob, max_props).c_str(), stdout);
    }
  return 0;
}
