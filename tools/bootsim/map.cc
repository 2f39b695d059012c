#include "map.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "sim_board.h"
#include "summary.h"
#include "text.h"

namespace Bootsim {

namespace {

// ---- rows ------------------------------------------------------------------------------------

Map_row row_of(Region_entry const &e, Map_row::Source s)
{
  return { s, e.begin, e.end, e.type, e.sub_type, e.name, 0 };
}

// RAM of `ram` that no region covers, in address order.
void add_free(Region_entry const &ram, std::vector<Region_entry> const &regions,
              std::vector<Map_row> *rows)
{
  uint64_t next = ram.begin;            // the lowest address not yet known to be covered
  bool done = false;                    // the covered part reaches ram.end
  for (Region_entry const &r : regions) // in address order
    {
      if (done || r.begin > ram.end)
        break;
      if (r.end < next)
        continue;
      if (r.begin > next)
        rows->push_back({ Map_row::Free, next, r.begin - 1, 0, 0, "", 0 });
      if (r.end >= ram.end)
        done = true;
      else
        next = std::max(next, r.end + 1);
    }
  if (!done)
    rows->push_back({ Map_row::Free, next, ram.end, 0, 0, "", 0 });
}

// ---- SVG ---------------------------------------------------------------------------------------

// Text as XML character data: printable ASCII, other bytes as \xNN (names come from the image
// and need be neither UTF-8 nor characters XML allows).
std::string xml(std::string const &s)
{
  std::string o;
  for (unsigned char c : s)
    if (c == '&')
      o += "&amp;";
    else if (c == '<')
      o += "&lt;";
    else if (c == '>')
      o += "&gt;";
    else if (c == '"')
      o += "&quot;";
    else if (c < 0x20 || c >= 0x7f)
      o += format("\\x%02x", c);
    else
      o += char(c);
  return o;
}

// How many characters xml(s) shows: a byte given as \xNN takes four.
size_t shown_chars(std::string const &s)
{
  size_t n = 0;
  for (unsigned char c : s)
    n += c < 0x20 || c >= 0x7f ? 4 : 1;
  return n;
}

std::string base_name(std::string const &path)
{
  size_t s = path.find_last_of('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

// "4 KiB", "40.2 KiB", "256 MiB": in the largest binary unit that leaves at least 1.
std::string human_size(uint64_t bytes)
{
  static char const *const units[] = { "B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB" };
  unsigned u = 0;
  while (u + 1 < sizeof(units) / sizeof(units[0]) && bytes >> (10 * (u + 1)))
    ++u;
  if (!u || bytes % (1ULL << (10 * u)) == 0)
    return format("%llu %s", (unsigned long long)(bytes >> (10 * u)), units[u]);
  return format("%.1f %s", double(bytes) / double(1ULL << (10 * u)), units[u]);
}

// Bytes in a row: the last address is inclusive, so a row over all 2^64 addresses counts one
// less rather than zero.
uint64_t size_of(Map_row const &row)
{
  uint64_t const n = row.last - row.first + 1;
  return n ? n : ~0ULL;
}

char const *fill_of(Map_row const &row)
{
  if (row.source == Map_row::Free)
    return "#ffffff";
  static char const *const colours[] = {
    "#9e9e9e", // no memory
    "#d62728", // kernel
    "#ff7f0e", // sigma0
    "#1f77b4", // boot
    "#2ca02c", // root
    "#9467bd", // arch
    "#b0bec5", // ram
    "#17becf", // info
  };
  return row.type < sizeof(colours) / sizeof(colours[0]) ? colours[row.type] : "#000000";
}

// The picture's geometry, in pixels. Text is 12 px monospace, about 7.3 px a character.
enum : unsigned
{
  Margin = 16,
  Char_w = 8, // rounded up, so that columns never touch
  Row_h = 18,
  Swatch = 10,
  Indent = 8,
  Max_indent = 4,
  Bar_w = 400,
  Overview_w = 1000,
  Overview_h = 28,
};

struct Svg
{
  std::string o;

  void text(unsigned x, unsigned y, std::string const &t, char const *extra = "")
  {
    o += format("<text x=\"%u\" y=\"%u\"%s>", x, y, extra) + xml(t) + "</text>\n";
  }
  void rect(double x, double y, double w, double h, char const *fill, char const *extra = "")
  {
    o += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"%s/>\n", x,
                y, w, h, fill, extra);
  }
  void line(double x1, double y1, double x2, double y2, char const *stroke)
  {
    o += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n", x1, y1,
                x2, y2, stroke);
  }
};

char const Free_style[] = " stroke=\"#9e9e9e\" stroke-dasharray=\"2,2\"";

} // namespace

char const *source_name(Map_row::Source s)
{
  switch (s)
    {
    case Map_row::Ram:
      return "ram";
    case Map_row::Region:
      return "regions";
    case Map_row::Free:
      return "free";
    }
  return "";
}

std::string row_type(Map_row const &row)
{
  return row.source == Map_row::Free ? "free" : region_type(row.type);
}

std::vector<Map_row> map_rows(Report const &r)
{
  std::vector<Map_row> rows;
  for (Region_entry const &e : r.ram)
    rows.push_back(row_of(e, Map_row::Ram));
  for (Region_entry const &e : r.regions)
    rows.push_back(row_of(e, Map_row::Region));
  for (Region_entry const &e : r.ram)
    add_free(e, r.regions, &rows);
  std::stable_sort(rows.begin(), rows.end(), [](Map_row const &a, Map_row const &b) {
    if (a.first != b.first)
      return a.first < b.first;
    if (a.last != b.last)
      return a.last > b.last;
    return a.source < b.source;
  });

  // The rows that contain the current one: a row contains the next when it starts no later and
  // ends no earlier, and the order puts containers first.
  std::vector<Map_row const *> open;
  for (Map_row &row : rows)
    {
      while (!open.empty() && !(open.back()->first <= row.first && row.last <= open.back()->last))
        open.pop_back();
      row.depth = open.size();
      open.push_back(&row);
    }
  return rows;
}

std::string map_svg(Boot_image const &img, Board_setup const &board, Report const &r)
{
  std::vector<Map_row> const rows = map_rows(r);

  // The table's columns: their texts, then their left edges from the longest text.
  std::vector<std::vector<std::string>> cells;
  for (Map_row const &row : rows)
    cells.push_back(
        { hex(row.first), hex(row.last), format("0x%llx", (unsigned long long)size_of(row)),
          human_size(size_of(row)), row_type(row),
          row.source == Map_row::Free
              ? std::string("(free)")
              : row.name + (row.sub_type ? format(" (sub %d)", row.sub_type) : std::string()) });
  static char const *const heads[] = { "first", "last", "size", "", "type", "name" };
  size_t const columns = sizeof(heads) / sizeof(heads[0]);
  std::vector<unsigned> x(columns + 1);
  x[0] = Margin + Swatch + Indent * Max_indent + 8;
  for (size_t c = 0; c < columns; ++c)
    {
      size_t chars = strlen(heads[c]);
      for (auto const &cl : cells)
        chars = std::max(chars, shown_chars(cl[c]));
      unsigned const w = unsigned(chars) * Char_w + 16;
      x[c + 1] = x[c] + w + (c + 1 == columns - 1 ? Bar_w + 16 : 0);
    }
  unsigned const bar_x = x[columns - 1] - Bar_w - 16;

  // The size scale: 1 byte to 4 GiB, or up to the largest row.
  double top = 32;
  for (Map_row const &row : rows)
    top = std::max(top, ceil(log2(double(size_of(row)))));
  auto bar_len = [&](uint64_t size) { return 2 + (Bar_w - 2) * log2(double(size)) / top; };

  std::vector<unsigned> types; // in the legend, by type number
  bool any_free = false;
  for (Map_row const &row : rows)
    if (row.source == Map_row::Free)
      any_free = true;
    else if (std::find(types.begin(), types.end(), row.type) == types.end())
      types.push_back(row.type);
  std::sort(types.begin(), types.end());

  uint64_t ram_bytes = 0;
  for (Region_entry const &e : r.ram)
    ram_bytes += e.end - e.begin + 1;
  std::string const title = "Physical memory map after the boot of " + base_name(img.path);
  std::string const lines[] = {
    board_title(img.board)
        + format(" with %llu MiB of RAM at 0x%08lx; the loader found ",
                 (unsigned long long)board.ram_size >> 20, (unsigned long)img.board.ram_base)
        + human_size(ram_bytes)
        + format(" of RAM in %zu entr%s and used %zu range%s", r.ram.size(),
                 r.ram.size() == 1 ? "y" : "ies", r.regions.size(),
                 r.regions.size() == 1 ? "" : "s"),
    "The run: " + end_text(r),
  };

  unsigned const title_y = Margin + 14, legend_y = title_y + 58, overview_y = legend_y + 22,
                 scale_y = overview_y + Overview_h + 46, table_y = scale_y + 32;
  unsigned width = std::max(x[columns] + Margin, Overview_w + 2 * Margin);
  for (std::string const &l : lines)
    width = std::max(width, 2 * Margin + unsigned(shown_chars(l)) * Char_w);
  width = std::max(width, 2 * Margin + unsigned(shown_chars(title)) * (Char_w + 2));
  unsigned const height = table_y + unsigned(rows.size()) * Row_h + Margin;

  Svg s;
  s.o = format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%u\" height=\"%u\" "
               "viewBox=\"0 0 %u %u\" font-family=\"monospace\" font-size=\"12\">\n",
               width, height, width, height);
  s.rect(0, 0, width, height, "#ffffff");
  s.text(Margin, title_y, title, " font-size=\"16\" font-weight=\"bold\"");
  s.text(Margin, title_y + 20, lines[0]);
  s.text(Margin, title_y + 38, lines[1]);

  // The legend: one swatch per type that occurs.
  unsigned lx = Margin;
  auto legend = [&](char const *fill, std::string const &label, char const *extra) {
    s.rect(lx, legend_y - Swatch, Swatch, Swatch, fill, extra);
    s.text(lx + Swatch + 4, legend_y, label);
    lx += Swatch + 4 + unsigned(label.size()) * Char_w + 16;
  };
  for (unsigned t : types)
    {
      Map_row const probe{ Map_row::Region, 0, 0, t, 0, "", 0 };
      legend(fill_of(probe), region_type(t), " stroke=\"#555555\"");
    }
  if (any_free)
    legend("#ffffff", "free RAM", Free_style);

  if (rows.empty())
    {
      s.text(Margin, overview_y + 16,
             "No memory map: the run ended before the loader recorded any range.");
      return s.o + "</svg>\n";
    }

  // The overview: the whole range to scale, each row at least 2 px wide, contained rows in
  // narrower bands so that they show on top of their container.
  uint64_t lo = rows[0].first, hi = rows[0].last;
  for (Map_row const &row : rows)
    lo = std::min(lo, row.first), hi = std::max(hi, row.last);
  double const span = double(hi - lo) + 1;
  s.o += "<g class=\"overview\">\n";
  s.rect(Margin, overview_y, Overview_w, Overview_h, "#f4f4f4", " stroke=\"#555555\"");
  for (Map_row const &row : rows)
    {
      if (row.source == Map_row::Free)
        continue;
      double const x0 = Margin + Overview_w * (double(row.first - lo) / span);
      double const w = std::max(2.0, Overview_w * (double(size_of(row)) / span));
      double const inset = std::min<unsigned>(row.depth, 3) * 4.0;
      s.rect(std::min(x0, double(Margin + Overview_w) - w), overview_y + inset, w,
             Overview_h - 2 * inset, fill_of(row));
    }
  s.text(Margin, overview_y + Overview_h + 14, hex(lo));
  s.text(Margin + Overview_w, overview_y + Overview_h + 14, hex(hi), " text-anchor=\"end\"");
  s.text(Margin + Overview_w / 2, overview_y + Overview_h + 14,
         human_size(hi - lo + 1) + " to scale; the rows below are one per entry",
         " text-anchor=\"middle\"");
  s.o += "</g>\n";

  // The size scale above the bar column: a tick per power of two, labelled per power of 1024.
  s.o += "<g class=\"scale\">\n";
  s.line(bar_x, scale_y, bar_x + Bar_w, scale_y, "#555555");
  for (unsigned p = 0; p <= unsigned(top); ++p)
    {
      double const tx = bar_x + bar_len(1ULL << std::min(p, 63u));
      bool const major = p % 10 == 0;
      s.line(tx, scale_y - (major ? 6 : 3), tx, scale_y, "#555555");
      if (major)
        {
          s.text(unsigned(tx), scale_y - 9, human_size(1ULL << std::min(p, 63u)),
                 " text-anchor=\"middle\"");
          s.line(tx, table_y - Row_h + 4, tx, height - Margin, "#dddddd");
        }
    }
  s.o += "</g>\n";
  for (size_t c = 0; c < columns; ++c)
    s.text(x[c], table_y - 6, heads[c], " font-weight=\"bold\"");
  s.text(bar_x, table_y - 6, "size, logarithmic", " font-weight=\"bold\"");

  // The rows, low to high.
  for (size_t i = 0; i < rows.size(); ++i)
    {
      Map_row const &row = rows[i];
      unsigned const y = table_y + unsigned(i) * Row_h;
      s.o += format("<g class=\"row %s\">\n", source_name(row.source));
      s.o += "<title>"
             + xml(cells[i][5] + ": " + cells[i][0] + "-" + cells[i][1] + ", " + cells[i][2]
                   + " bytes (" + cells[i][3] + "), " + cells[i][4] + ", "
                   + (row.source == Map_row::Free ? std::string("not in any region")
                                                  : "list " + std::string(source_name(row.source))))
             + "</title>\n";
      if (i % 2 == 0)
        s.rect(Margin, y, width - 2 * Margin, Row_h, "#f6f6f6");
      char const *const frame = row.source == Map_row::Free ? Free_style : " stroke=\"#555555\"";
      s.rect(Margin + Indent * std::min<unsigned>(row.depth, Max_indent), y + 4, Swatch, Swatch,
             fill_of(row), frame);
      for (size_t c = 0; c < columns; ++c)
        s.text(x[c], y + 13, cells[i][c]);
      s.rect(bar_x, y + 4, bar_len(size_of(row)), Row_h - 8, fill_of(row), frame);
      s.o += "</g>\n";
    }
  return s.o + "</svg>\n";
}

} // namespace Bootsim
