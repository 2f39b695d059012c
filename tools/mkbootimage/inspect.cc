/*
 * Takes a boot image apart in memory, checks its parts against each other and renders the findings
 * as text or JSON. The bytes go through check, which follows the zImage header, the information
 * record, the attribute block and the module header, and hands the record table to check_modules.
 * Both fill one Inspection and add to its list of problems, stopping early only where the next
 * step would need data that could not be read. The has_ flags tell the renderers which sections
 * were reached. Rendering reads the Inspection alone, so it needs no access to the image.
 */
#include "inspect.h"
#include "hex.h"

#include <string.h>

#include <algorithm>
#include <tuple>

#include "digest.h"
#include "files.h"
#include "manifest.h"

namespace Mkbootimage {

namespace {

// Uppercase digits are refused because the stored text is later compared as it stands with the
// output of md5_hex, which is lowercase.
bool is_digest(std::string const &s)
{
  return s.size() == Mod_info_md5_digits && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Bounds-checked access to the image, for offsets that come from the image itself and can have any
// 64-bit value. It keeps references to the bytes and to the problem list, so both must outlive it.
// A failed `get` or `fits` is left to the caller to report, while `string` reports its own
// failure.
class Reader
{
public:
  Reader(std::vector<uint8_t> const &b, std::vector<std::string> &problems)
      : _b(b), _problems(problems)
  {
  }

  bool fits(uint64_t off, uint64_t size) const
  {
    // Adding `off` and `size` could wrap, so the size is compared with what remains, and the first
    // test keeps that subtraction from wrapping. In an image of 0x1000 bytes, 8 bytes at 0xff8 fit
    // and 9 do not.
    return off <= _b.size() && size <= _b.size() - off;
  }

  template <typename T> bool get(uint64_t off, T *v) const
  {
    if (!fits(off, sizeof(T)))
      return false;
    // Copying works at any offset, aligned or not, which lets the checks go on after a misaligned
    // record has been reported. On failure `*v` keeps its old value.
    memcpy(v, _b.data() + off, sizeof(T));
    return true;
  }

  // The NUL-terminated string at `off`; a problem named `what` if it runs out of the image.
  bool string(uint64_t off, std::string *s, std::string const &what) const
  {
    if (off < _b.size())
      {
        auto b = _b.begin() + off;
        // The search stops at the image's end, so a string without a NUL is noticed instead of
        // being read past the last byte.
        auto nul = std::find(b, _b.end(), 0);
        if (nul != _b.end())
          {
            s->assign(b, nul);
            return true;
          }
      }
    _problems.push_back(what + " at " + hex(off) + " is not a string inside the image");
    return false;
  }

private:
  std::vector<uint8_t> const &_b;
  std::vector<std::string> &_problems;
};

// Reads the records one by one into `in.modules`, then checks the table as a whole. The caller
// must have filled `in.info` and `in.header` and limited num_mods, which sets the length of the
// loop. A record that runs past the end returns at once, so the checks for overlap and for a
// kernel are not made on a table cut short.
void check_modules(std::vector<uint8_t> const &img, Inspection &in, Reader const &r,
                   uint64_t records)
{
  uint64_t const base = in.info.start_of_binary;
  for (unsigned i = 0; i < in.header.num_mods; ++i)
    {
      Inspected_module m;
      m.index = i;
      m.record = records + uint64_t(i) * sizeof(Mod_info);
      std::string const what = "module " + std::to_string(i);
      Mod_info rec;
      if (!r.get(m.record, &rec))
        {
          in.problems.push_back(what + ": record at " + hex(m.record)
                                + " runs past the image's end");
          return;
        }
      if (memcmp(rec.magic, Mod_info_magic, sizeof(rec.magic)) != 0)
        in.problems.push_back(what + ": record at " + hex(m.record) + " lacks the record magic");
      m.flags = rec.flags;
      m.size = rec.size;
      m.size_uncompressed = rec.size_uncompressed;
      bool const direct = rec.flags & Mod_info_flag_direct_addressing;
      // Turns a reference into an offset in the image. With a base of 0x81000000, the direct
      // address 0x81007000 gives 0x7000, and so does the relative value 0x1fc0 in a record at
      // 0x5040. A direct address below the base wraps to a huge offset, which the Reader then
      // rejects.
      auto at = [&](uint64_t v) { return direct ? v - base : m.record + v; };
      m.contents = at(rec.start);

      if ((rec.flags & Mod_info_flag_mod_mask) > Mod_info_flag_mod_roottask)
        in.problems.push_back(what + ": unknown kind " + std::to_string(rec.flags & 7));
      // The results can be ignored: a failure is already in the problem list, and the field is
      // left as it was.
      r.string(at(rec.name), &m.name, what + ": name");
      r.string(at(rec.cmdline), &m.cmdline, what + ": command line");
      // The format of a digest is tested only if its string could be read, so one bad reference
      // does not give two problems.
      for (auto [field, s, label] :
           { std::make_tuple(rec.md5sum_compr, &m.md5sum_compr, "digest"),
             std::make_tuple(rec.md5sum_uncompr, &m.md5sum_uncompr, "uncompressed digest") })
        if (r.string(at(field), s, what + ": " + label) && !is_digest(*s))
          in.problems.push_back(what + ": " + label + " '" + shown(*s)
                                + "' is not 32 lowercase hexadecimal digits");

      // The order matters: the digest below reads the contents directly from memory, so the range
      // has to be proved first. If either test fails, md5_of_contents stays unset, which the text
      // listing shows as "not checked".
      if (m.size == 0)
        in.problems.push_back(what + ": empty");
      else if (!r.fits(m.contents, m.size))
        in.problems.push_back(what + ": contents " + hex(m.contents) + "+" + hex(m.size)
                              + " run past the image's end");
      else
        {
          m.md5_of_contents = md5_hex(img.data() + m.contents, m.size);
          m.compr_matches = m.md5sum_compr == m.md5_of_contents;
          if (!m.compr_matches)
            in.problems.push_back(what + ": stored digest " + shown(m.md5sum_compr)
                                  + " does not match the contents (" + m.md5_of_contents + ")");
          // When the two sizes differ the module counts as stored compressed, and the digest of
          // its uncompressed form cannot be compared with the bytes at hand. uncompr_matches
          // therefore means something only when uncompr_checked is true.
          m.uncompr_checked = m.size_uncompressed == m.size;
          m.uncompr_matches = m.md5sum_uncompr == m.md5_of_contents;
          if (m.uncompr_checked && !m.uncompr_matches)
            in.problems.push_back(what + ": uncompressed digest " + shown(m.md5sum_uncompr)
                                  + " does not match the contents (" + m.md5_of_contents + ")");
        }
      // Relocation moves contents in whole pages and copies them in place.
      if (m.contents % Boot_image_page_size)
        in.problems.push_back(what + ": contents at " + hex(m.contents)
                              + " do not start at a 4096-byte boundary");
      // A module with problems is listed as well, so that the report shows what its record holds.
      in.modules.push_back(m);
    }

  // The pointers stay valid because nothing is added to `in.modules` from here on. Sorting them
  // leaves the modules themselves in table order.
  std::vector<Inspected_module const *> by_start;
  for (Inspected_module const &m : in.modules)
    by_start.push_back(&m);
  std::sort(by_start.begin(), by_start.end(),
            [](auto a, auto b) { return a->contents < b->contents; });
  // Once sorted by start, comparing neighbours is enough to notice an overlap. Contents at 0x6000
  // of 0x1800 bytes end at 0x7800: a neighbour starting at 0x7000 overlaps them, one starting at
  // 0x7800 only touches them.
  for (size_t i = 1; i < by_start.size(); ++i)
    if (by_start[i]->contents < by_start[i - 1]->contents + by_start[i - 1]->size)
      in.problems.push_back("modules " + std::to_string(by_start[i - 1]->index) + " and "
                            + std::to_string(by_start[i]->index) + " overlap");
  // This holds for an empty table too, so an image with no modules is reported here.
  if (std::none_of(in.modules.begin(), in.modules.end(), [](Inspected_module const &m) {
        return (m.flags & Mod_info_flag_mod_mask) == Mod_info_flag_mod_kernel;
      }))
    in.problems.push_back("no kernel module");
}

// Follows the image from its fixed header to the module table and needs `in.size` to be set
// beforehand. A wrong value is noted and the walk goes on; it returns only when a structure that
// leads to the next one is missing, unfilled or out of bounds.
void check(std::vector<uint8_t> const &img, Inspection &in)
{
  Reader r(img, in.problems);
  if (!r.get(Zimage_magic_offset, &in.zimage_magic) || !r.get(Zimage_start_offset, &in.zimage_start)
      || !r.get(Zimage_end_offset, &in.zimage_end))
    {
      in.problems.push_back("too short for a zImage header");
      return;
    }
  if (in.zimage_magic != Zimage_magic)
    in.problems.push_back("no zImage magic at offset 0x24");

  // The record has no fixed offset, so the first occurrence of its magic is taken as its start.
  auto const m = std::search(img.begin(), img.end(), Image_info_magic,
                             Image_info_magic + sizeof(Image_info_magic));
  // A magic so close to the end that the whole record does not fit counts as no record.
  if (m == img.end() || !r.get(uint64_t(m - img.begin()), &in.info))
    {
      in.problems.push_back("no image information record");
      return;
    }
  in.has_info = true;
  in.info_offset = uint64_t(m - img.begin());
  Image_info const &info = in.info;
  uint64_t const base = info.start_of_binary;
  // build sets both fields, so a zero in either means the record was never completed and its base
  // cannot serve for the checks below. has_info is already set, so the report still shows the
  // record.
  if (info.version == 0 || info.module_header == 0)
    {
      in.problems.push_back("image information record not filled in");
      return;
    }
  if (in.zimage_start != base)
    in.problems.push_back("zImage start address " + hex(in.zimage_start)
                          + " differs from start_of_binary " + hex(base));
  // The header has only 32 bits for the end, so the expected value is cut to its low half, just as
  // build writes it.
  if (in.zimage_end != uint32_t(base + in.size))
    in.problems.push_back("zImage end address " + hex(in.zimage_end) + " is not the image's end "
                          + hex(base + in.size));
  // Zero means that the loader has no end slot, which is not a problem.
  if (info.bin_addr_end_bin)
    {
      // The slot is given as an address, so the base comes off first; an address below the base
      // wraps and fails the bounds check. The two words are then joined with the high one first.
      in.has_end_slot = r.get(info.bin_addr_end_bin - base, &in.end_slot);
      if (!in.has_end_slot)
        in.problems.push_back("end slot at " + hex(info.bin_addr_end_bin)
                              + " is outside the image");
      else if ((uint64_t(in.end_slot[0]) << 32 | in.end_slot[1]) != base + in.size)
        in.problems.push_back("end slot holds "
                              + hex(uint64_t(in.end_slot[0]) << 32 | in.end_slot[1])
                              + ", not the image's end " + hex(base + in.size));
    }
  // One unsigned comparison covers both sides: an address below the base wraps to a huge value and
  // is caught like one beyond the end. An address exactly at the image's end is accepted.
  if (info.end_of_binary - base > in.size || info.module_data_start - base > in.size)
    in.problems.push_back("end_of_binary or module_data_start lies outside the image");

  // attrs is an offset, so no base is subtracted. This test also keeps the remaining size passed
  // to the decoder from wrapping.
  if (info.attrs >= img.size())
    in.problems.push_back("attribute block at " + hex(info.attrs) + " is outside the image");
  else
    {
      // The record gives no length for the block, so the decoder gets everything up to the image's
      // end and stops at the end byte. Its errors name no file, which suits a list whose lines get
      // the path from problem_lines.
      Result<std::vector<Attribute>> attrs
          = decode_attributes(img.data() + info.attrs, img.size() - info.attrs);
      if (attrs)
        {
          in.has_attrs = true;
          in.attrs = *attrs;
        }
      else
        in.problems.push_back(attrs.error().what);
    }

  uint64_t const hdr = info.module_header;
  if (hdr % alignof(Mod_header))
    in.problems.push_back("module header at " + hex(hdr) + " is not 8-byte aligned");
  if (!r.get(hdr, &in.header))
    {
      in.problems.push_back("module header at " + hex(hdr) + " runs past the image's end");
      return;
    }
  in.has_header = true;
  if (memcmp(in.header.magic, Mod_header_magic, sizeof(in.header.magic)) != 0)
    in.problems.push_back("module header at " + hex(hdr) + " lacks the header magic");
  bool const direct = in.header.flags & Mod_header_flag_direct_addressing;
  // Relative values count from the header here, while in check_modules they count from each
  // record: a header at 0x5000 with mods at 0x40 puts the first record at 0x5040.
  auto at = [&](uint64_t v) { return direct ? v - base : hdr + v; };
  r.string(at(in.header.mbi_cmdline), &in.loader_cmdline, "loader command line");
  uint64_t const records = at(in.header.mods);
  // Has to come before check_modules, so that a wild count does not drive its loop.
  if (in.header.num_mods > Max_modules)
    {
      in.problems.push_back(std::to_string(in.header.num_mods)
                            + " modules: the loader takes at most 128");
      return;
    }
  if (records % alignof(Mod_info))
    in.problems.push_back("module records at " + hex(records) + " are not 8-byte aligned");
  check_modules(img, in, r, records);
}

// Text already `w` bytes or longer is returned whole, not cut.
std::string pad(std::string s, size_t w)
{
  if (s.size() < w)
    s.append(w - s.size(), ' ');
  return s;
}

std::string json_string(std::string const &s)
{
  std::string o = "\"";
  for (unsigned char c : s)
    {
      if (c == '"' || c == '\\')
        o += '\\', o += char(c);
      else if (c < 0x20 || c >= 0x7f)
        {
          char b[8];
          snprintf(b, sizeof(b), "\\u%04x", c);
          o += b;
        }
      else
        o += char(c);
    }
  return o + "\"";
}

std::string arch_text(uint64_t flags)
{
  char const *const archs[] = { "x86", "arm", "mips", "powerpc", "sparc", "riscv" };
  // The table's order must follow the architecture numbers in the flags: a field of 1 gives "arm".
  // Values of 6 and more have no entry and must not index it.
  unsigned a = unsigned((flags & Image_info_flag_arch_mask) >> Image_info_flag_arch_offset);
  std::string t = a < 6 ? archs[a] : "unknown architecture";
  return t + ((flags & Image_info_flag_arch_width_mask) ? ", 64-bit" : ", 32-bit");
}

} // namespace

// An error here means that the file could not be read. A damaged image is still a successful
// inspection, with its faults in `problems`.
Result<Inspection> inspect_image(std::string const &path)
{
  Result<std::vector<uint8_t>> img = read_file(path);
  if (!img)
    return img.error();
  return inspect_bytes(path, *img);
}

// Has no failure of its own, and lets extract_image inspect bytes it already holds without reading
// the file a second time.
Inspection inspect_bytes(std::string const &path, std::vector<uint8_t> const &img)
{
  Inspection in;
  in.path = path;
  in.size = img.size();
  check(img, in);
  return in;
}

// Each problem gets a line of its own with the tool's name and the path, so an image without
// problems gives an empty string. extract_image prints the same lines.
std::string problem_lines(Inspection const &in)
{
  std::string err;
  for (std::string const &p : in.problems)
    err += "mkbootimage: " + in.path + ": " + p + "\n";
  return err;
}

// The listing is returned even when there are problems; they go into a separate string, and a
// single one is enough for status 1.
Inspect_report inspect_report(Inspection const &in, bool json)
{
  return { json ? inspection_json(in) : inspection_text(in), problem_lines(in),
           in.problems.empty() ? 0 : 1 };
}

// Sections that were not reached are left out, apart from the zImage values, which are printed in
// any case. Strings read from the image pass through `shown`, so control characters in a name
// cannot upset the layout.
std::string inspection_text(Inspection const &in)
{
  std::string o;
  auto line = [&](std::string const &key, std::string const &value) {
    o += "  " + pad(key, 24) + value + "\n";
  };
  o += "image " + in.path + ", " + std::to_string(in.size) + " bytes\n";
  o += "zImage header\n";
  line("magic", hex(in.zimage_magic));
  line("start", hex(in.zimage_start));
  line("end", hex(in.zimage_end));
  if (in.has_info)
    {
      Image_info const &i = in.info;
      o += "image information record at " + hex(in.info_offset) + "\n";
      line("version", std::to_string(i.version));
      line("flags", hex(i.flags) + " (" + arch_text(i.flags) + ")");
      line("crc32", hex(i.crc32));
      line("start_of_binary", hex(i.start_of_binary));
      line("end_of_binary", hex(i.end_of_binary));
      line("module_data_start", hex(i.module_data_start));
      std::string slot = hex(i.bin_addr_end_bin);
      if (in.has_end_slot)
        slot += " (holds " + hex(uint64_t(in.end_slot[0]) << 32 | in.end_slot[1]) + ")";
      line("bin_addr_end_bin", slot);
      line("module_header", hex(i.module_header));
      line("attrs", hex(i.attrs));
    }
  if (in.has_header)
    {
      o += "module header at " + hex(in.info.module_header) + "\n";
      line("num_mods", std::to_string(in.header.num_mods));
      line("flags", hex(in.header.flags)
                        + ((in.header.flags & Mod_header_flag_direct_addressing) ? " (direct)"
                                                                                 : " (relative)"));
      line("loader cmdline", shown(in.loader_cmdline));
    }
  for (Inspected_module const &m : in.modules)
    {
      o += "module " + std::to_string(m.index) + "\n";
      line("kind", kind_name(m.flags & Mod_info_flag_mod_mask));
      line("offset", hex(m.contents));
      line("size", std::to_string(m.size) + " (" + hex(m.size) + ")");
      line("name", shown(m.name));
      line("cmdline", shown(m.cmdline));
      // There are three outcomes: no computed digest means the contents were empty or out of
      // bounds, and otherwise the stored digest matches or it does not.
      line("md5sum_compr", shown(m.md5sum_compr)
                               + (m.md5_of_contents.empty() ? " (not checked)"
                                  : m.compr_matches         ? " (matches)"
                                                            : " (MISMATCH)"));
      // "Not checked" also covers a module whose two sizes differ.
      line("md5sum_uncompr", shown(m.md5sum_uncompr)
                                 + (!m.uncompr_checked  ? " (not checked)"
                                    : m.uncompr_matches ? " (matches)"
                                                        : " (MISMATCH)"));
    }
  if (in.has_attrs)
    {
      o += "attributes\n";
      for (Attribute const &a : in.attrs)
        line(shown(a.key), shown(a.value));
    }
  return o;
}

// Puts the JSON together by hand in a fixed order. "image_info" and "module_header" are missing
// when those records were not read, while "modules", "attributes" and "problems" are there even
// when empty. Addresses are printed in decimal, as JSON has no hexadecimal numbers.
std::string inspection_json(Inspection const &in)
{
  std::string o = "{\n";
  auto num = [](uint64_t v) { return std::to_string(v); };
  o += "  \"image\": " + json_string(in.path) + ",\n";
  o += "  \"size\": " + num(in.size) + ",\n";
  o += "  \"zimage\": {\"magic\": " + num(in.zimage_magic) + ", \"start\": " + num(in.zimage_start)
       + ", \"end\": " + num(in.zimage_end) + "},\n";
  if (in.has_info)
    {
      Image_info const &i = in.info;
      o += "  \"image_info\": {\"offset\": " + num(in.info_offset)
           + ", \"version\": " + num(i.version) + ", \"flags\": " + num(i.flags)
           + ", \"crc32\": " + num(i.crc32) + ", \"start_of_binary\": " + num(i.start_of_binary)
           + ", \"end_of_binary\": " + num(i.end_of_binary) + ", \"module_data_start\": "
           + num(i.module_data_start) + ", \"bin_addr_end_bin\": " + num(i.bin_addr_end_bin)
           + ", \"module_header\": " + num(i.module_header) + ", \"attrs\": " + num(i.attrs);
      // The key is present only when the slot was read, so its absence differs from a slot holding
      // 0.
      if (in.has_end_slot)
        o += ", \"end_slot\": " + num(uint64_t(in.end_slot[0]) << 32 | in.end_slot[1]);
      o += "},\n";
    }
  if (in.has_header)
    o += "  \"module_header\": {\"num_mods\": " + num(in.header.num_mods) + ", \"flags\": "
         + num(in.header.flags) + ", \"cmdline\": " + json_string(in.loader_cmdline) + "},\n";
  o += "  \"modules\": [";
  for (size_t k = 0; k < in.modules.size(); ++k)
    {
      Inspected_module const &m = in.modules[k];
      // The comma goes in front of each element but the first, which avoids a trailing one that
      // JSON forbids.
      o += k ? ",\n    " : "\n    ";
      // "md5_uncompr_matches" is null when the comparison was not made, so a consumer can tell
      // that from a mismatch.
      o += "{\"index\": " + num(m.index)
           + ", \"kind\": " + json_string(kind_name(m.flags & Mod_info_flag_mod_mask))
           + ", \"flags\": " + num(m.flags) + ", \"offset\": " + num(m.contents)
           + ", \"size\": " + num(m.size) + ", \"size_uncompressed\": " + num(m.size_uncompressed)
           + ", \"name\": " + json_string(m.name) + ", \"cmdline\": " + json_string(m.cmdline)
           + ", \"md5sum_compr\": " + json_string(m.md5sum_compr)
           + ", \"md5sum_uncompr\": " + json_string(m.md5sum_uncompr) + ", \"md5_matches\": "
           + (m.compr_matches ? "true" : "false") + ", \"md5_uncompr_matches\": "
           + (!m.uncompr_checked  ? "null"
              : m.uncompr_matches ? "true"
                                  : "false")
           + "}";
    }
  // An empty list closes on the same line as "[]".
  o += in.modules.empty() ? "],\n" : "\n  ],\n";
  o += "  \"attributes\": {";
  for (size_t k = 0; k < in.attrs.size(); ++k)
    o += (k ? ", " : "") + json_string(in.attrs[k].key) + ": " + json_string(in.attrs[k].value);
  o += "},\n  \"problems\": [";
  for (size_t k = 0; k < in.problems.size(); ++k)
    o += (k ? ", " : "") + json_string(in.problems[k]);
  // "ok" follows the same rule as the exit status in inspect_report: true exactly when there are
  // no problems.
  o += "],\n  \"ok\": " + std::string(in.problems.empty() ? "true" : "false") + "\n}\n";
  return o;
}

} // namespace Mkbootimage
