#include "summary.h"

#include "cpu.h"
#include "kip.h"
#include "map.h"
#include "sim_board.h"
#include "text.h"

namespace Bootsim {

// The type number is the index into the table, so the order of the names must follow the loader's
// numbering. Type 6 gives "ram"; type 8 is past the end and gives "unknown".
char const *region_type(unsigned t)
{
  static char const *const names[]
      = { "gap", "kernel", "sigma0", "boot", "root", "arch", "ram", "info" };
  return t < sizeof(names) / sizeof(names[0]) ? names[t] : "unknown";
}

namespace {

// Serves both a module's kind and the flags of a module information entry. A value without a name
// is printed as its number, so 5 gives "5"; the bound 4 must stay equal to the number of names.
std::string module_kind(uint64_t k)
{
  static char const *const names[] = { "module", "kernel", "sigma0", "roottask" };
  return k < 4 ? names[k] : std::to_string(k);
}

// A type outside the listed ones falls out of the switch and is shown as a decimal number, so an
// odd descriptor still appears in the summary.
std::string descriptor_type(unsigned t)
{
  using M = Nq::Kip::Mem_desc;
  switch (t)
    {
    case M::Undefined:
      return "undefined";
    case M::Conventional:
      return "conventional";
    case M::Reserved:
      return "reserved";
    case M::Dedicated:
      return "dedicated";
    case M::Shared:
      return "shared";
    case M::Info:
      return "info";
    case M::Bootloader:
      return "bootloader";
    case M::Arch:
      return "arch";
    }
  return std::to_string(t);
}

// A mode other than HYP and SVC is shown as its raw value, for example 0x1f as "0x1f".
std::string mode_name(unsigned long mode)
{
  return mode == Cpu::Mode_hyp ? "HYP" : mode == Cpu::Mode_svc ? "SVC" : format("0x%02lx", mode);
}

// These words are the "kind" values of the JSON object, so programs that read it depend on their
// spelling. The empty string is reached only by a value outside the enumeration.
char const *end_kind(End e)
{
  switch (e)
    {
    case End::Kernel:
      return "kernel";
    case End::Reboot:
      return "reboot";
    case End::Waits_for_key:
      return "waits-for-key";
    case End::Halted:
      return "halted";
    case End::Stopped:
      return "stopped";
    }
  return "";
}

// The names of the options record's flag bits, lowest first.
std::vector<std::string> flag_names(uint32_t flags)
{
  using namespace Nq_kernel_options;
  static struct
  {
    uint32_t bit;
    char const *name;
  } const names[] = {
    { F_wait, "wait" },
    { F_serial_esc, "serial_esc" },
    { F_noserial, "noserial" },
    { F_noscreen, "noscreen" },
    { F_esc, "esc" },
    { F_nokmon, "nokmon" },
    { F_nohlt, "nohlt" },
    { F_apic, "apic" },
    { F_loadcnt, "loadcnt" },
    { F_watchdog, "watchdog" },
    { F_keymap_de, "keymap_de" },
    { F_irq0, "irq0" },
    { F_nosfn, "nosfn" },
    { F_kmon_never_stop, "kmon_never_stop" },
    { F_kmemsize, "kmemsize" },
    { F_tbuf_entries, "tbuf_entries" },
    { F_out_buf, "out_buf" },
    { F_uart_baud, "uart_baud" },
    { F_uart_base, "uart_base" },
    { F_uart_irq, "uart_irq" },
    { F_kmon_cmd, "kmon_cmd" },
  };
  std::vector<std::string> v;
  // Gathers the bits that have a name, so that the rest can be reported too. Flags holding F_wait
  // and one unnamed bit give "wait" followed by that bit in hexadecimal; several unnamed bits
  // share one final item.
  uint32_t known = 0;
  for (auto const &n : names)
    {
      known |= n.bit;
      if (flags & n.bit)
        v.push_back(n.name);
    }
  if (flags & ~known)
    v.push_back(format("0x%x", flags & ~known));
  return v;
}

// The scan stops at the end of the array as well as at a zero byte, because a command that fills
// the field completely has no terminator to find.
std::string kmon_cmd(Nq_kernel_options::Options const &o)
{
  size_t n = 0;
  while (n < sizeof(o.kmon_cmd) && o.kmon_cmd[n])
    ++n;
  return std::string(o.kmon_cmd, n);
}

// Uses MiB only for whole ones: 536870912 bytes give "512 MiB" and 1572864 bytes give "1536 KiB".
// In the KiB form a remainder below 1024 bytes is dropped.
std::string mib(unsigned long long bytes)
{
  return bytes % (1 << 20) ? format("%llu KiB", bytes >> 10) : format("%llu MiB", bytes >> 20);
}

// ---- JSON --------------------------------------------------------------------------------------

std::string js(std::string const &s)
{
  std::string o = "\"";
  for (unsigned char c : s)
    {
      if (c == '"' || c == '\\')
        o += '\\', o += char(c);
      else if (c == '\n')
        o += "\\n";
      else if (c == '\r')
        o += "\\r";
      else if (c == '\t')
        o += "\\t";
      else if (c < 0x20 || c == 0x7f)
        o += format("\\u%04x", c);
      else if (c >= 0x80)
        o += format("\\u%04x", c); // the bytes as they are: the console carries no text encoding
      else
        o += char(c);
    }
  return o + "\"";
}

// A negative argument would turn into a huge number here, which is why sub-types of regions and
// the exit status go through std::to_string. Values above 2^53 are written exactly, but a JSON
// reader that stores numbers as doubles may round them.
std::string jn(unsigned long long v)
{
  return std::to_string(v);
}

std::string jb(bool b)
{
  return b ? "true" : "false";
}

// Members joined into an object, items into an array.
std::string obj(std::vector<std::pair<char const *, std::string>> const &members)
{
  // Only the member names are escaped here. Each value must already be valid JSON, such as the
  // result of js() or the bare word null; a plain string passed in would come out without quotes.
  // Members keep their order, and an empty list gives {}.
  std::string o = "{";
  for (size_t i = 0; i < members.size(); ++i)
    o += (i ? ", " : "") + js(members[i].first) + ": " + members[i].second;
  return o + "}";
}

// The separator must contain the comma; the longer ones used by callers add only a line break and
// indentation for large tables.
std::string arr(std::vector<std::string> const &items, char const *sep = ", ")
{
  std::string o = "[";
  for (size_t i = 0; i < items.size(); ++i)
    o += (i ? sep : "") + items[i];
  return o + "]";
}

// Both bounds are inclusive, hence the + 1 in the size: 0x1000 to 0x1fff is 4096 bytes.
std::string regions_json(std::vector<Region_entry> const &l)
{
  std::vector<std::string> v;
  for (Region_entry const &e : l)
    v.push_back(obj({ { "begin", jn(e.begin) },
                      { "end", jn(e.end) },
                      { "size", jn(e.end - e.begin + 1) },
                      { "type", js(region_type(e.type)) },
                      { "sub_type", std::to_string(e.sub_type) },
                      { "name", js(e.name) } }));
  return arr(v, ",\n    ");
}

// A record the RAM window does not hold whole: what was read of it, and where the window ends.
std::string cut_text(Cut_record const &c, Report const &r)
{
  if (!c.read)
    return format("%s at 0x%08llx: outside the simulated RAM 0x%08llx-0x%08llx, not read",
                  c.record.c_str(), (unsigned long long)c.address,
                  (unsigned long long)r.window_first, (unsigned long long)r.window_last);
  return format("%s at 0x%08llx: cut by the end of the simulated RAM at 0x%08llx, %llu of its "
                "%llu bytes read",
                c.record.c_str(), (unsigned long long)c.address, (unsigned long long)r.window_last,
                (unsigned long long)c.read, (unsigned long long)c.size);
}

} // namespace

std::string end_text(Report const &r)
{
  // An ending other than the kernel's can follow a fatal error, so the message goes in front of
  // what happened next. Without a fatal error the prefix is empty.
  std::string const fatal = r.fatal ? "fatal error: " + quoted(r.fatal_message) + "; " : "";
  switch (r.end)
    {
    case End::Kernel:
      return "kernel entered at " + hex(r.entry) + " in " + mode_name(r.mode) + " mode"
             + (r.kernel_name.empty() ? "" : " (" + r.kernel_name + ")");
    case End::Reboot:
      return fatal + "reboot requested: "
             + format("watchdog %s (WCR 0x%04x)", r.watchdog_armed ? "armed" : "not armed",
                      r.watchdog_control)
             + ", PSCI SYSTEM_RESET";
    // After a fatal error the awaited key is the one that triggers the reboot, which the wording
    // reflects.
    case End::Waits_for_key:
      return fatal + "the loader waits for a key" + (r.fatal ? " to reboot" : "")
             + " and none is left (--keys gives it keys)";
    case End::Halted:
      return fatal + "the CPU stopped without a reboot request";
    case End::Stopped:
      return fatal + "stopped: " + r.stop_reason;
    }
  return "";
}

std::string summary_text(Boot_image const &img, Board_setup const &board, Report const &r)
{
  std::string o = std::string(Summary_heading) + "\n";
  o += "end: " + end_text(r) + "\n";
  o += format("image: %s, %zu bytes at 0x%08lx-0x%08lx\n", img.path.c_str(), img.bytes.size(),
              img.link_address, img.end() - 1);
  if (!img.build_line.empty())
    o += "image's loader: " + img.build_line.substr(2) + "\n";
  o += "loader command line: "
       + (r.table_read ? quoted(r.loader_cmdline) : std::string("not read (the run ended first)"))
       + "\n";
  o += "board: " + board_title(img.board) + ", " + mib(board.ram_size) + " of RAM at "
       + format("0x%08lx", (unsigned long)img.board.ram_base) + ", entered in "
       + mode_name(board.entry_mode) + " mode";
  if (!board.keys.empty())
    o += format(", keys: %zu given, %zu left", board.keys.size(), r.keys_left.size());
  o += "\n";
  if (r.dtb_size)
    o += format("device tree: %lu bytes at 0x%08llx in r2, ", r.dtb_size, r.dtb_at)
         + (r.dtb_overwritten   ? "overwritten by the image at its link address\n"
            : r.dtb_ram_written ? "its memory node set to the simulated RAM\n"
                                : "no memory node set: the tree's RAM as it says\n");
  else
    o += format("device tree: none, r2 0x%08llx points at an ATAG list\n",
                (unsigned long long)img.board.ram_base + 0x100);
  o += format("console: %lu bytes, %.1f ms at %u baud\n", r.line_bytes, r.line_ns / 1e6,
              r.line_baud);

  auto list = [&](char const *heading, std::vector<Region_entry> const &l) {
    o += heading;
    if (l.empty())
      o += " none";
    o += "\n";
    for (Region_entry const &e : l)
      o += format("  [0x%08llx, 0x%08llx] %#10llx  %-6s %s", (unsigned long long)e.begin,
                  (unsigned long long)e.end, (unsigned long long)(e.end - e.begin + 1),
                  region_type(e.type), e.name.c_str())
           + (e.sub_type ? format(" (sub %d)", e.sub_type) : "") + "\n";
  };
  list("RAM (list 'RAM'):", r.ram);
  list("regions (list 'regions'):", r.regions);

  o += "modules (where the image holds them -> where they are now):";
  o += r.modules.empty() ? " none\n" : "\n";
  for (Module_place const &m : r.modules)
    o += format("  %2u %-8s %-24s %8u bytes  0x%08llx -> 0x%08llx%s\n", m.index,
                module_kind(m.kind).c_str(), m.name.c_str(), m.size, (unsigned long long)m.from,
                (unsigned long long)m.to, m.from == m.to ? " (not moved)" : "");

  if (!r.handed_over)
    {
      o += "kernel records: not handed over (the run ended before the kernel was entered)\n";
    }
  else
    {
      // Beneath each record, what the window cuts of it.
      auto cuts = [&](std::string const &record) {
        for (Cut_record const &c : r.cut)
          if (c.record.compare(0, record.size(), record) == 0)
            o += "  cut: " + cut_text(c, r) + "\n";
      };
      Mbi_record const &b = r.mbi;
      o += format("module information record at 0x%08x: %u entries at 0x%08llx, flags 0x%llx, "
                  "cmdline 0x%08llx\n",
                  b.address, b.count, (unsigned long long)b.mods_address,
                  (unsigned long long)b.flags, (unsigned long long)b.cmdline_address);
      for (size_t i = 0; i < b.entries.size(); ++i)
        {
          Mbi_entry const &e = b.entries[i];
          o += format("  %2zu %-8s [0x%08llx, 0x%08llx) ", i, module_kind(e.flags).c_str(),
                      (unsigned long long)e.start, (unsigned long long)e.end)
               + (e.cmdline_address ? quoted(e.cmdline) : "no command line") + "\n";
        }
      cuts("module information record");

      Kip_record const &k = r.kip;
      o += format("kernel info page at 0x%08x: magic 0x%08x, version 0x%08x\n", k.address, k.magic,
                  k.version);
      cuts("kernel info page");
      o += format("  sigma0 ip 0x%08x sp 0x%08x, root task ip 0x%08x sp 0x%08x\n", k.sigma0_ip,
                  k.sigma0_sp, k.root_ip, k.root_sp);
      o += format("  module information record (user_ptr) 0x%08x\n", k.user_ptr);
      o += "  platform " + quoted(k.platform)
           + format(", MIDR 0x%08x, MPIDR 0x%08x\n", k.midr, k.mpidr);
      o += "  strings:";
      for (std::string const &s : k.strings)
        o += " " + quoted(s);
      o += format("\n  memory descriptors: %zu\n", k.memory.size());
      for (size_t i = 0; i < k.memory.size(); ++i)
        {
          Mem_descriptor const &d = k.memory[i];
          o += format("    %2zu %-12s sub %u  0x%08x-0x%08x\n", i, descriptor_type(d.type).c_str(),
                      d.sub_type, d.first, d.last);
        }

      Nq_kernel_options::Options const &p = r.kopts;
      o += format("kernel options at 0x%08x: magic 0x%08x, version %u\n", r.kopts_address, p.magic,
                  p.version);
      o += format("  flags 0x%08x:", p.flags);
      for (std::string const &f : flag_names(p.flags))
        o += " " + f;
      o += format("\n  kmemsize %u, tbuf_entries %u, out_buf %u, kmon_cmd ", p.kmemsize,
                  p.tbuf_entries, p.out_buf)
           + quoted(kmon_cmd(p)) + "\n";
      o += format("  uart: base 0x%016llx, access type %u, baud %u, irq %u, reg_shift %u, "
                  "variant %u, base_baud %u\n",
                  (unsigned long long)p.uart.base_address, p.uart.access_type, p.uart.baud,
                  p.uart.irqno, p.uart.reg_shift, p.uart.variant, p.uart.base_baud);
      o += format("  core_spin_addr 0x%016llx\n", (unsigned long long)p.core_spin_addr);
      cuts("kernel options");
    }
  for (std::string const &w : r.warnings)
    o += "warning: " + w + "\n";
  return o;
}

std::string summary_json(Boot_image const &img, Board_setup const &board, Report const &r,
                         std::string const &console, int exit_status)
{
  std::vector<std::pair<char const *, std::string>> doc;
  doc.push_back(
      { "image",
        obj({ { "file", js(img.path) },
              { "size", jn(img.bytes.size()) },
              { "link_address", jn(img.link_address) },
              { "end", jn(img.end()) },
              { "loader_build", js(img.build_line.substr(img.build_line.empty() ? 0 : 2)) } }) });
  doc.push_back({ "board", obj({ { "name", js(img.board.name) },
                                 { "ram_base", jn(img.board.ram_base) },
                                 { "ram_size", jn(board.ram_size) },
                                 { "entry_mode", js(mode_name(board.entry_mode)) },
                                 { "keys", js(board.keys) },
                                 { "keys_left", js(r.keys_left) } }) });
  doc.push_back({ "device_tree", r.dtb_size ? obj({ { "address", jn(r.dtb_at) },
                                                    { "size", jn(r.dtb_size) },
                                                    { "memory_node_set", jb(r.dtb_ram_written) },
                                                    { "overwritten", jb(r.dtb_overwritten) } })
                                            : "null" });
  doc.push_back({ "loader_cmdline", r.table_read ? js(r.loader_cmdline) : "null" });

  std::vector<std::pair<char const *, std::string>> end = {
    { "kind", js(end_kind(r.end)) },
    { "text", js(end_text(r)) },
    { "fatal", jb(r.fatal) },
    { "fatal_message", r.fatal ? js(r.fatal_message) : "null" },
  };
  if (r.end == End::Kernel)
    {
      end.push_back({ "entry", jn(r.entry) });
      end.push_back({ "mode", js(mode_name(r.mode)) });
      end.push_back({ "kernel", js(r.kernel_name) });
    }
  if (r.end == End::Reboot)
    end.push_back({ "reboot", obj({ { "psci_system_reset", jb(r.psci_reset) },
                                    { "watchdog_armed", jb(r.watchdog_armed) },
                                    { "watchdog_control", jn(r.watchdog_control) } }) });
  doc.push_back({ "end", obj(end) });
  doc.push_back({ "exit_status", std::to_string(exit_status) });
  doc.push_back({ "console", js(console) });
  doc.push_back({ "console_line", obj({ { "bytes", jn(r.line_bytes) },
                                        { "time_ns", jn(r.line_ns) },
                                        { "baud", jn(r.line_baud) },
                                        { "bits_per_byte", jn(r.line_bits_per_byte) },
                                        { "lost", jn(r.line_lost) } }) });
  doc.push_back({ "ram", regions_json(r.ram) });
  doc.push_back({ "regions", regions_json(r.regions) });
  std::vector<std::string> rows;
  for (Map_row const &m : map_rows(r))
    rows.push_back(obj({ { "source", js(source_name(m.source)) },
                         { "first", jn(m.first) },
                         { "last", jn(m.last) },
                         { "size", jn(m.last - m.first + 1) },
                         { "type", js(row_type(m)) },
                         { "sub_type", std::to_string(m.sub_type) },
                         { "name", js(m.name) },
                         { "depth", jn(m.depth) } }));
  doc.push_back({ "map", arr(rows, ",\n    ") });

  std::vector<std::string> mods;
  for (Module_place const &m : r.modules)
    mods.push_back(obj({ { "index", jn(m.index) },
                         { "kind", js(module_kind(m.kind)) },
                         { "name", js(m.name) },
                         { "cmdline", js(m.cmdline) },
                         { "size", jn(m.size) },
                         { "from", jn(m.from) },
                         { "to", jn(m.to) } }));
  doc.push_back({ "modules", arr(mods, ",\n    ") });

  if (!r.handed_over)
    {
      doc.push_back({ "mbi", "null" });
      doc.push_back({ "kip", "null" });
      doc.push_back({ "kernel_options", "null" });
    }
  else
    {
      Mbi_record const &b = r.mbi;
      std::vector<std::string> entries;
      for (Mbi_entry const &e : b.entries)
        entries.push_back(obj({ { "kind", js(module_kind(e.flags)) },
                                { "flags", jn(e.flags) },
                                { "start", jn(e.start) },
                                { "end", jn(e.end) },
                                { "cmdline", e.cmdline_address ? js(e.cmdline) : "null" } }));
      doc.push_back({ "mbi", obj({ { "address", jn(b.address) },
                                   { "flags", jn(b.flags) },
                                   { "cmdline", jn(b.cmdline_address) },
                                   { "mods_addr", jn(b.mods_address) },
                                   { "mods_count", jn(b.count) },
                                   { "entries", arr(entries, ",\n      ") } }) });

      Kip_record const &k = r.kip;
      std::vector<std::string> strings, memory;
      for (std::string const &s : k.strings)
        strings.push_back(js(s));
      for (Mem_descriptor const &d : k.memory)
        memory.push_back(obj({ { "type", js(descriptor_type(d.type)) },
                               { "type_code", jn(d.type) },
                               { "sub_type", jn(d.sub_type) },
                               { "first", jn(d.first) },
                               { "last", jn(d.last) } }));
      doc.push_back(
          { "kip",
            obj({ { "address", jn(k.address) },
                  { "magic", jn(k.magic) },
                  { "version", jn(k.version) },
                  { "mem_info", jn(k.mem_info) },
                  { "sigma0", obj({ { "ip", jn(k.sigma0_ip) }, { "sp", jn(k.sigma0_sp) } }) },
                  { "root", obj({ { "ip", jn(k.root_ip) }, { "sp", jn(k.root_sp) } }) },
                  { "user_ptr", jn(k.user_ptr) },
                  { "platform", js(k.platform) },
                  { "midr", jn(k.midr) },
                  { "mpidr", jn(k.mpidr) },
                  { "strings", arr(strings) },
                  { "memory", arr(memory, ",\n      ") } }) });

      Nq_kernel_options::Options const &p = r.kopts;
      std::vector<std::string> names;
      for (std::string const &f : flag_names(p.flags))
        names.push_back(js(f));
      doc.push_back({ "kernel_options",
                      obj({ { "address", jn(r.kopts_address) },
                            { "magic", jn(p.magic) },
                            { "version", jn(p.version) },
                            { "flags", jn(p.flags) },
                            { "flag_names", arr(names) },
                            { "kmemsize", jn(p.kmemsize) },
                            { "uart", obj({ { "variant", jn(p.uart.variant) },
                                            { "base_baud", jn(p.uart.base_baud) },
                                            { "baud", jn(p.uart.baud) },
                                            { "irqno", jn(p.uart.irqno) },
                                            { "reg_shift", jn(p.uart.reg_shift) },
                                            { "access_type", jn(p.uart.access_type) },
                                            { "base_address", jn(p.uart.base_address) } }) },
                            { "core_spin_addr", jn(p.core_spin_addr) },
                            { "kmon_cmd", js(kmon_cmd(p)) },
                            { "tbuf_entries", jn(p.tbuf_entries) },
                            { "out_buf", jn(p.out_buf) } }) });
    }
  std::vector<std::string> cut;
  for (Cut_record const &c : r.cut)
    cut.push_back(obj({ { "record", js(c.record) },
                        { "address", jn(c.address) },
                        { "size", jn(c.size) },
                        { "read", jn(c.read) },
                        { "window_first", jn(r.window_first) },
                        { "window_last", jn(r.window_last) },
                        { "text", js(cut_text(c, r)) } }));
  doc.push_back({ "cut_records", arr(cut, ",\n    ") });
  std::vector<std::string> warnings;
  for (std::string const &w : r.warnings)
    warnings.push_back(js(w));
  doc.push_back({ "warnings", arr(warnings) });

  std::string o = "{\n";
  for (size_t i = 0; i < doc.size(); ++i)
    o += "  " + js(doc[i].first) + ": " + doc[i].second + (i + 1 < doc.size() ? ",\n" : "\n");
  return o + "}\n";
}

} // namespace Bootsim
