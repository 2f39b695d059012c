// Fills the placeholders of an expected boot log (test/boot, test/robust, test/smp) with
// the values that follow from where the link put the loader and where the image tool put the
// payload behind it, taken from the loader's ELF file and the packed image. So growing the
// loader changes no expected file, and every line that does change in a review is a change of
// behaviour.
//
// usage: boot_log_fill --loader ELF [--image IMAGE] [TREE] EXPECTED   the filled log on
//                                                                    standard output
//        boot_log_fill --loader ELF [--image IMAGE] [TREE] --names    every name and its value
//        boot_log_fill --compose EXPECTED                             the log unfilled
// Without --image only the loader's and the board's values are known (the output of an
// emulator test program of the board build, say). TREE, the device tree the firmware handed
// over: --dtb FILE --dtb-at ADDR [--dtb-ram BASE:SIZE] [--dtb-model TEXT], the tree's bytes as
// they lay at ADDR, and its RAM bank and model as fdtget reads them.
//
// EXPECTED is a whole log or a case (NAME.case): what a boot prints differently from a base
// log, composed first (log_case.cc).
//
// A placeholder is ${EXPR} or ${EXPR:FORMAT}. EXPR is a name, or names and numbers (in C
// notation: 3, 0x10000000) joined by +, - and | (bitwise or), taken from left to right in
// 32 bits, as the loader's addresses are: ${ram_base+0x100000}, ${mod04_moved_end-1|0x3ff}.
// It stands for the value in lower-case hexadecimal digits without "0x"; FORMAT pads it on
// the left to a width: with blanks (":9", as the loader's "%9llx" does), with zeros for a
// width that begins with 0 (":016", as "%016llx" does); ":d" gives it in decimal (":d9" padded
// with blanks). A text value (board_name) stands as it is.
// A line that begins with ${if_entered_hyp} is kept, without it, only where the board's
// emulator enters an image in HYP mode; one that begins with ${if_entered_svc} only where it
// enters in SVC mode; one that begins with ${if_ram_cut} only where the tree's RAM reaches the
// board's RAM limit (ram_end). Everything else is copied byte for byte, carriage
// returns included. The names:
//
//   board_name             the board the loader is built for (its record Nq_board names it),
//   board_uart_base        its console UART and the main ID of its emulated CPU, as its
//   board_midr             board file gives them
//   ram_base               the first byte of the board's RAM, as its record gives it
//   loader_start           _start: the loader's link address
//   loader_end             _end: one past the loader's last byte (code, data, stack)
//   loader_size            _end - _start
//   cpu_boot_start         cpu_bootup_code_start: the CPU start-up code, where secondary
//   cpu_boot_end           cpu_bootup_code_end    CPUs stay (one past its last byte)
//   cpu_boot_blocks_first  the first byte of the 1 KiB block the start-up code begins in, and
//   cpu_boot_blocks_last   the last byte of the block it ends in (the kernel's descriptors
//                          are made of whole 1 KiB blocks)
//   mod_header             the module header in the image, at the loader's link address
//   strings_end            one past the NUL of the module table's last string
//   modNN_start            the contents of module NN (at least two decimal digits, as the
//   modNN_end              loader numbers them: table order) in the image, and one past
//   modNN_size             their last byte; their size in bytes
//   modNN_crc32            their CRC-32, as the root task reports it (the demo programs hold
//                          the record of the board they are built for)
//   modNN_crc32_ab         the CRC-32 of as many bytes 0xab: what the root task reports of an
//                          ELF file whose range "-presetmem=0xAB" filled once it was loaded
//   module_area            where the loader moves the modules: the first page at or above
//   module_area_end        the RAM base plus the value of the loader's "-modaddr" (the
//   modNN_moved_start      board's module area without it), each module on a page of its
//   modNN_moved_end        own in the order the modules lie in the image; the area's end is
//                          one past the last module's last page. Absent where the option's
//                          value is one the loader refuses
//   modNN_segK_start       for a module that is an ELF file: its K-th loadable segment of a
//   modNN_segK_end         size above 0 (K from 0, in the order of its program headers), by
//                          physical address, and one past its last byte
//   modNN_load_start       the lowest of these addresses, the highest end, and the size
//   modNN_load_end         between them: where the loader records the program when it
//   modNN_load_size        places it as linked
//   dtb_start, dtb_end     with TREE: where the tree lay, one past its last byte, its size, its
//   dtb_size, dtb_crc32    CRC-32 as the root task reports it; dtb_model (a text) its model
//   dtb_size_pages         its size in whole 4 KiB pages, as the loader keeps room for it
//   tree_ram_base          with --dtb-ram: the tree's RAM bank, its last byte and its size in
//   tree_ram_last          bytes and in MiB
//   tree_ram_size, tree_ram_mb
//   ram_last, ram_size     the RAM the loader takes of it, up to the board's RAM limit:
//   ram_kb, ram_mb         its last byte, size in bytes, KiB and MiB
//   ram_end_mb             the board's RAM limit (ram_end) in MiB
//
// Image addresses are those of the image at the loader's link address (_start), where the
// entry code moves it before anything reads the module table. A placeholder with an unknown
// name, or one without its closing brace, is an error (status 2) that names the line.

#include <ctype.h>
#include <elf.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "board_table.h"
#include "boot_files.h"
#include "boot_image.h"
#include "log_case.h"

namespace {

using Boot_files::Bytes;
using Boot_files::die;
using Values = std::map<std::string, uint64_t>;

// The board's facts the logs show: its name, and how its emulator enters an image.
struct Board_values
{
  std::string name;
  bool entered_hyp = true;
  std::string dtb_model; // the handed tree's, where there is one
  bool ram_cut = false;  // the tree's RAM reaches the board's RAM limit
};

struct Image
{
  std::string path;
  Bytes bytes;

  template <typename T> T record(uint64_t offset) const
  {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
      die(path + ": a record at offset " + std::to_string(offset) + " runs past the end");
    T t;
    memcpy(&t, bytes.data() + offset, sizeof(T));
    return t;
  }

  // The length of the string at `offset`, NUL included.
  uint64_t string_size(uint64_t offset) const
  {
    if (offset >= bytes.size())
      die(path + ": a string at offset " + std::to_string(offset) + " lies past the end");
    void const *nul = memchr(bytes.data() + offset, 0, bytes.size() - offset);
    if (!nul)
      die(path + ": the string at offset " + std::to_string(offset) + " has no end");
    return static_cast<unsigned char const *>(nul) - (bytes.data() + offset) + 1;
  }
};

// The loadable segments of the ELF file `b`, as the loader places them: those of a size above
// 0, by physical address. Empty for anything else, or for a file whose headers run past its
// end (a corrupt module, which the loader refuses).
std::vector<Elf32_Phdr> loadable_segments(Bytes const &b)
{
  std::vector<Elf32_Phdr> v;
  Elf32_Ehdr eh;
  if (b.size() < sizeof(eh) || memcmp(b.data(), ELFMAG, SELFMAG) || b[EI_CLASS] != ELFCLASS32)
    return v;
  memcpy(&eh, b.data(), sizeof(eh));
  if (eh.e_phentsize < sizeof(Elf32_Phdr)
      || eh.e_phoff + uint64_t(eh.e_phnum) * eh.e_phentsize > b.size())
    return v;
  for (unsigned n = 0; n < eh.e_phnum; ++n)
    {
      Elf32_Phdr ph;
      memcpy(&ph, b.data() + eh.e_phoff + n * eh.e_phentsize, sizeof(ph));
      if (ph.p_type == PT_LOAD && ph.p_memsz)
        v.push_back(ph);
    }
  return v;
}

// The value of the loader's "-modaddr" on `cmdline`, as the loader reads it: the option as a
// word of its own, its value one separator behind it; false without one.
bool modaddr_option(std::string const &cmdline, unsigned long long *value)
{
  static std::string const option = "-modaddr";
  for (size_t at = cmdline.find(option); at != std::string::npos; at = cmdline.find(option, at + 1))
    if (at == 0 || isspace(static_cast<unsigned char>(cmdline[at - 1])))
      {
        if (at + option.size() >= cmdline.size())
          return false;
        *value = strtoul(cmdline.c_str() + at + option.size() + 1, nullptr, 0);
        return true;
      }
  return false;
}

uint64_t page_up(uint64_t a)
{
  return (a + 0xfff) & ~0xfffull;
}

Values values_of(std::string const &loader_path, std::string const &image_path,
                 Boot_files::Handed_tree const &tree, Board_values *board)
{
  Boot_files::Elf const loader(loader_path);
  uint64_t const link = loader.symbol("_start");
  Values v;
  Board const built = loader.record<Board>(loader.symbol("Nq_board"));
  board->name.assign(built.name, strnlen(built.name, sizeof(built.name)));
  Board_entry const *b = board_entry(board->name.c_str());
  if (!b)
    die(loader_path + ": built for a board that has no board file: \"" + board->name + "\"");
  board->entered_hyp = b->qemu_entry_hyp;
  v["board_uart_base"] = b->record.uart_base;
  v["board_midr"] = b->qemu_midr;
  v["ram_base"] = built.ram_base;
  v["loader_start"] = link;
  v["ram_end_mb"] = built.ram_end >> 20;
  if (tree.given())
    {
      v["dtb_start"] = tree.at;
      v["dtb_size"] = tree.bytes.size();
      v["dtb_end"] = tree.at + tree.bytes.size();
      v["dtb_crc32"] = Boot_files::crc32(tree.bytes);
      v["dtb_size_pages"] = page_up(tree.bytes.size());
      board->dtb_model = tree.model;
    }
  if (tree.has_ram)
    {
      uint64_t const end = tree.ram_base + tree.ram_size;
      uint64_t const kept = std::min<uint64_t>(end, built.ram_end);
      v["tree_ram_base"] = tree.ram_base;
      v["tree_ram_last"] = end - 1;
      v["tree_ram_size"] = tree.ram_size;
      v["tree_ram_mb"] = tree.ram_size >> 20;
      v["ram_last"] = kept - 1;
      v["ram_size"] = kept - tree.ram_base;
      v["ram_kb"] = (kept - tree.ram_base) >> 10;
      v["ram_mb"] = (kept - tree.ram_base) >> 20;
      board->ram_cut = end > built.ram_end;
    }
  if (image_path.empty())
    return v;
  v["loader_end"] = loader.symbol("_end");
  v["loader_size"] = v["loader_end"] - link;
  v["cpu_boot_start"] = loader.symbol("cpu_bootup_code_start");
  v["cpu_boot_end"] = loader.symbol("cpu_bootup_code_end");
  v["cpu_boot_blocks_first"] = v["cpu_boot_start"] & ~0x3ffull;
  v["cpu_boot_blocks_last"] = (v["cpu_boot_end"] - 1) | 0x3ff;

  Image const img{ image_path, Boot_files::read_file(image_path) };
  auto const magic = std::search(img.bytes.begin(), img.bytes.end(), Image_info_magic,
                                 Image_info_magic + sizeof(Image_info_magic));
  if (magic == img.bytes.end())
    die(image_path + ": no image information record");
  Image_info const info = img.record<Image_info>(magic - img.bytes.begin());
  if (info.version == 0)
    die(image_path + ": the image information record is not filled");

  // Offsets into the file; an address field is an offset from its record or, with the direct
  // bit, an address at the link address.
  uint64_t const hdr_at = info.module_header;
  Mod_header const hdr = img.record<Mod_header>(hdr_at);
  bool const hdr_direct = hdr.flags & Mod_header_flag_direct_addressing;
  auto hdr_field = [&](uint64_t f) { return hdr_direct ? f - link : hdr_at + f; };
  v["mod_header"] = link + hdr_at;

  uint64_t strings_end = 0;
  auto string_at = [&](uint64_t offset) {
    strings_end = std::max(strings_end, offset + img.string_size(offset));
  };
  uint64_t const cmdline_at = hdr_field(hdr.mbi_cmdline);
  string_at(cmdline_at);
  std::string const cmdline(reinterpret_cast<char const *>(img.bytes.data() + cmdline_at));
  struct Module
  {
    std::string prefix;
    uint64_t start, size;
  };
  std::vector<Module> mods;
  uint64_t const recs_at = hdr_field(hdr.mods);
  for (uint32_t i = 0; i < hdr.num_mods; ++i)
    {
      uint64_t const at = recs_at + i * sizeof(Mod_info);
      Mod_info const mi = img.record<Mod_info>(at);
      bool const direct = mi.flags & Mod_info_flag_direct_addressing;
      auto field = [&](uint64_t f) { return direct ? f - link : at + f; };
      for (uint64_t s : { mi.name, mi.cmdline, mi.md5sum_compr, mi.md5sum_uncompr })
        string_at(field(s));
      char name[16];
      snprintf(name, sizeof(name), "mod%02u_", static_cast<unsigned>(i));
      std::string const m = name;
      uint64_t const contents = field(mi.start);
      v[m + "start"] = link + contents;
      v[m + "end"] = link + contents + mi.size;
      v[m + "size"] = mi.size;
      if (contents > img.bytes.size() || img.bytes.size() - contents < mi.size)
        die(image_path + ": module " + std::to_string(i) + " runs past the end of the image");
      Bytes const bytes(img.bytes.begin() + contents, img.bytes.begin() + contents + mi.size);
      v[m + "crc32"] = Boot_files::crc32(bytes);
      v[m + "crc32_ab"] = Boot_files::crc32(Bytes(mi.size, 0xab));
      mods.push_back({ m, link + contents, mi.size });

      std::vector<Elf32_Phdr> const segs = loadable_segments(bytes);
      for (size_t k = 0; k < segs.size(); ++k)
        {
          std::string const seg = m + "seg" + std::to_string(k) + "_";
          uint64_t const first = segs[k].p_paddr, end = first + segs[k].p_memsz;
          v[seg + "start"] = first;
          v[seg + "end"] = end;
          v[m + "load_start"] = k ? std::min(v[m + "load_start"], first) : first;
          v[m + "load_end"] = k ? std::max(v[m + "load_end"], end) : end;
        }
      if (!segs.empty())
        v[m + "load_size"] = v[m + "load_end"] - v[m + "load_start"];
    }
  v["strings_end"] = link + strings_end;

  // The module area: the loader refuses a value whose page would lie beyond 32 bits.
  unsigned long long modaddr = 0;
  uint64_t area = built.module_area;
  if (modaddr_option(cmdline, &modaddr))
    area = modaddr > 0x7ffffffe ? 0 : page_up(built.ram_base + modaddr);
  if (area && area >> 32 == 0)
    {
      std::stable_sort(mods.begin(), mods.end(),
                       [](Module const &a, Module const &b) { return a.start < b.start; });
      v["module_area"] = area;
      for (Module const &m : mods)
        {
          v[m.prefix + "moved_start"] = area;
          v[m.prefix + "moved_end"] = area + m.size;
          area += page_up(m.size);
        }
      v["module_area_end"] = area;
    }
  return v;
}

std::string formatted(uint64_t v, int width, bool zeros, bool decimal)
{
  char b[32];
  unsigned long long const n = v;
  if (decimal)
    snprintf(b, sizeof(b), "%*llu", width, n);
  else
    snprintf(b, sizeof(b), zeros ? "%0*llx" : "%*llx", width, n);
  return b;
}

// The value of the placeholder's expression `p`; `at` begins the errors' messages.
uint64_t evaluate(std::string const &p, Values const &v, std::string const &at)
{
  uint64_t value = 0;
  char op = '+';
  for (size_t i = 0;;)
    {
      size_t const next = p.find_first_of("+-|", i);
      std::string const term = p.substr(i, next - i);
      uint64_t t;
      if (term.empty())
        die(at + "${" + p + "}: a term is missing");
      if (isdigit(static_cast<unsigned char>(term[0])))
        {
          char *end;
          t = strtoull(term.c_str(), &end, 0);
          if (*end)
            die(at + "${" + p + "}: \"" + term + "\" is not a number");
        }
      else
        {
          auto found = v.find(term);
          if (found == v.end())
            die(at + "no value is named \"" + term + "\" (boot_log_fill --names lists them)");
          t = found->second;
        }
      value = op == '+' ? value + t : op == '-' ? value - t : value | t;
      value &= 0xffffffff;
      if (next == std::string::npos)
        return value;
      op = p[next];
      i = next + 1;
    }
}

// `text` with every placeholder replaced; `where` names the file in errors.
std::string filled(std::string const &text, Values const &v, Board_values const &board,
                   std::string const &where)
{
  // The prefixes of lines kept only where their condition holds.
  struct
  {
    std::string prefix;
    bool holds;
  } const conditions[] = {
    { "${if_entered_hyp}", board.entered_hyp },
    { "${if_entered_svc}", !board.entered_hyp },
    { "${if_ram_cut}", board.ram_cut },
  };
  std::string out;
  unsigned line = 1;
  for (size_t i = 0; i < text.size();)
    {
      bool const at_line = i == 0 || text[i - 1] == '\n';
      bool conditional = false;
      for (auto const &c : conditions)
        if (at_line && text.compare(i, c.prefix.size(), c.prefix) == 0)
          {
            conditional = true;
            i += c.prefix.size();
            if (!c.holds)
              {
                size_t const nl = text.find('\n', i);
                i = nl == std::string::npos ? text.size() : nl + 1;
                ++line;
              }
            break;
          }
      if (conditional)
        continue;
      if (text.compare(i, 2, "${") != 0)
        {
          line += text[i] == '\n';
          out += text[i++];
          continue;
        }
      std::string const at = where + ":" + std::to_string(line) + ": ";
      size_t const close = text.find('}', i);
      if (close == std::string::npos || text.find('\n', i) < close)
        die(at + "a placeholder without its closing brace");
      std::string p = text.substr(i + 2, close - i - 2);
      int width = 0;
      bool zeros = false, decimal = false;
      size_t const colon = p.find(':');
      if (colon != std::string::npos)
        {
          std::string f = p.substr(colon + 1);
          decimal = !f.empty() && f[0] == 'd';
          f.erase(0, decimal);
          zeros = !f.empty() && f[0] == '0';
          width = f.empty() ? 0 : atoi(f.c_str());
          if ((f.empty() && !decimal) || f.find_first_not_of("0123456789") != std::string::npos
              || f.size() > 3 || width > 20 || (decimal && zeros))
            die(at + "${" + p + "}: the format is not a width up to 20, with d before it for "
                + "decimal digits");
          p.erase(colon);
        }
      i = close + 1;
      if (p == "board_name" && colon == std::string::npos)
        {
          out += board.name;
          continue;
        }
      if (p == "dtb_model" && colon == std::string::npos)
        {
          if (board.dtb_model.empty())
            die(at + "${dtb_model}: no --dtb-model given");
          out += board.dtb_model;
          continue;
        }
      out += formatted(evaluate(p, v, at), width, zeros, decimal);
    }
  return out;
}

} // namespace

int main(int argc, char **argv)
{
  std::string loader, image, expected, dtb, dtb_at, dtb_ram, dtb_model;
  bool names = false, compose = false, bad = false;
  for (int i = 1; i < argc; ++i)
    {
      std::string const a = argv[i];
      if (a == "--loader" && i + 1 < argc)
        loader = argv[++i];
      else if (a == "--image" && i + 1 < argc)
        image = argv[++i];
      else if (a == "--dtb" && i + 1 < argc)
        dtb = argv[++i];
      else if (a == "--dtb-at" && i + 1 < argc)
        dtb_at = argv[++i];
      else if (a == "--dtb-ram" && i + 1 < argc)
        dtb_ram = argv[++i];
      else if (a == "--dtb-model" && i + 1 < argc)
        dtb_model = argv[++i];
      else if (a == "--names")
        names = true;
      else if (a == "--compose")
        compose = true;
      else if (expected.empty() && a[0] != '-')
        expected = a;
      else
        bad = true;
    }
  bool const for_image = !loader.empty() && names == expected.empty();
  bool const tree_args = !dtb_at.empty() || !dtb_ram.empty() || !dtb_model.empty();
  // A tree is its file and its address; its RAM and model come with it.
  if (dtb.empty() != dtb_at.empty() || (dtb.empty() && tree_args))
    bad = true;
  if (bad
      || (compose ? !loader.empty() || !image.empty() || names || expected.empty() : !for_image))
    {
      fprintf(stderr,
              "usage: %s --loader ELF [--image IMAGE] [--dtb FILE --dtb-at ADDR"
              " [--dtb-ram BASE:SIZE] [--dtb-model TEXT]] EXPECTED | --names\n"
              "       %s --compose EXPECTED\n",
              argv[0], argv[0]);
      return 2;
    }
  std::string const log = expected.empty() ? "" : composed_log(expected);
  if (compose)
    {
      if (fwrite(log.data(), 1, log.size(), stdout) != log.size() || fflush(stdout) != 0)
        die("cannot write the composed log");
      return 0;
    }
  Board_values board;
  Boot_files::Handed_tree const tree
      = dtb.empty() ? Boot_files::Handed_tree()
                    : Boot_files::read_handed_tree(dtb, dtb_at, dtb_ram, dtb_model);
  Values const v = values_of(loader, image, tree, &board);
  if (names)
    {
      for (auto const &n : v)
        printf("%s %llx\n", n.first.c_str(), static_cast<unsigned long long>(n.second));
      printf("board_name %s\n", board.name.c_str());
      if (tree.given())
        printf("dtb_model %s\n", board.dtb_model.c_str());
      return 0;
    }
  // A placeholder's line number is the composed log's (--compose shows it).
  std::string const out = filled(log, v, board, (is_case(expected) ? "composed " : "") + expected);
  if (fwrite(out.data(), 1, out.size(), stdout) != out.size() || fflush(stdout) != 0)
    die("cannot write the filled log");
  return 0;
}
