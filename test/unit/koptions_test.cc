#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "host_console.h"
#include "koptions.h"

using namespace Nq_kernel_options;

namespace {

// The record as a kernel image holds it, written byte by byte (it is packed, little-endian).
void put_le(unsigned char *p, uint64_t v, unsigned width)
{
  // The assignment keeps the low byte of the shifted value, so bytes of v beyond width are
  // dropped. width may be at most 8, since shifting a 64-bit value by 64 is undefined. v =
  // 0x200800 with width 4 gives the bytes 00 08 20 00.
  for (unsigned i = 0; i < width; ++i)
    p[i] = v >> (8 * i);
}

uint64_t get_le(unsigned char const *p, unsigned width)
{
  uint64_t v = 0;
  // Runs from the last byte down, because it weighs most; i is already lowered when the body reads
  // p[i]. The bytes 00 08 20 00 build up 0, 0x20, 0x2008 and 0x200800.
  for (unsigned i = width; i--;)
    v = v << 8 | p[i];
  return v;
}

// Compared with the complete captured output, so a warning printed twice fails as surely as one
// left out.
const std::string legacy_warning = "WARNING: Command line options -comport, -comspeed and -comirq\n"
                                   "         have been moved to bootstrap and are shared between\n"
                                   "         Tarnik and bootstrap now. Please remove them from\n"
                                   "         your Tarnik command line, they do not have an effect\n"
                                   "         there.\n";

// A kernel options record at an odd address, every field holding what the kernel image put
// there: parsing must change only what the options name.
class Koptions : public ::testing::Test
{
protected:
  // The fixed underlying type keeps 0xa5a5a5a5 an unsigned 32-bit value, as field() returns it.
  enum : uint32_t
  {
    Untouched = 0xa5a5a5a5,
    Preset_flags = 0x200800, // the keyboard map's and the console base's bits
  };

  Koptions()
  {
    // The pattern stays visible in the two guard bytes and in record bytes 16 to 51, the UART data
    // and the spin address; the lines below overwrite the rest.
    for (unsigned i = 0; i < sizeof(_buf); ++i)
      _buf[i] = 0x5a ^ i;
    put_le(rec + 0, Magic, 4);
    put_le(rec + 4, Version_current, 4);
    put_le(rec + 8, Preset_flags, 4);
    put_le(rec + 12, Untouched, 4);
    memset(rec + 52, 'K', 128);
    put_le(rec + 180, Untouched, 4);
    put_le(rec + 184, Untouched, 4);
    // Taken last, so that it holds the presets and the guard bytes too. Rows are restored from it,
    // and changes are measured against it.
    memcpy(before, _buf, sizeof(_buf));
  }

  std::string parse(const char *cmdline)
  {
    // uart stands outside the inner block because it must outlive the capture that writes to it.
    // The flush comes while the capture is still in place, and the text is read after the capture
    // has ended.
    Host::Capture_uart uart;
    {
      Host::Console_capture cap(&uart);
      kcmdline_parse(cmdline, reinterpret_cast<Options *>(rec));
      cap.flush();
    }
    return uart.text();
  }

  uint32_t field(unsigned offset) const { return get_le(rec + offset, 4); }
  uint32_t flags() const { return field(8); }

  // Every byte outside [from, to) as it was, and nothing around the record either.
  void expect_unchanged_except(unsigned from, unsigned to) const
  {
    // _buf[i] is record byte i - 1. For the guard byte in front, off wraps to the largest unsigned
    // value, lies in no range and is shown as -1. With from equal to to, the flags are the one
    // exception left.
    for (unsigned i = 0; i < sizeof(_buf); ++i)
      {
        unsigned off = i - 1;
        if (i >= 1 && off >= from && off < to)
          continue;
        if (off >= 8 && off < 12) // flags are checked on their own
          continue;
        ASSERT_EQ(_buf[i], before[i]) << "record byte " << int(off) << " changed";
      }
  }

  // One guard byte lies in front of the record and one behind it. Alignment to 8 makes _buf + 1
  // odd wherever the fixture is allocated.
  alignas(8) unsigned char _buf[sizeof(Options) + 2];
  unsigned char *const rec = _buf + 1;
  unsigned char before[sizeof(Options) + 2];
};

struct Number_case
{
  const char *cmdline;
  uint32_t flags;  // set on top of the preset ones
  unsigned offset; // of the field that changes
  uint32_t value;
};

TEST_F(Koptions, RecordLayoutIsPackedLittleEndian)
{
  alignas(8) unsigned char bytes[sizeof(Options)];
  memset(bytes, 0, sizeof(bytes));
  Options o;
  memset(&o, 0, sizeof(o));
  o.magic = Magic;
  o.version = Version_current;
  o.flags = F_kmon_cmd | F_wait;
  o.kmemsize = 0x11223344;
  o.uart.baud = 115200;
  o.uart.irqno = 58;
  o.uart.access_type = Uart_type_mmio;
  o.uart.base_address = 0x0102030405060708ULL;
  o.core_spin_addr = 0x1122334455667788ULL;
  strcpy(o.kmon_cmd, "go");
  o.tbuf_entries = 0xa1b2c3d4;
  o.out_buf = 0x0badf00d;
  memcpy(bytes, &o, sizeof(o));

  // Each offset below follows from packing: kmon_cmd starts at 52 and holds 128 bytes, so
  // tbuf_entries is at 180, out_buf at 184, and the record ends at 188. Padding anywhere would
  // shift them.
  EXPECT_EQ(sizeof(Options), 188u);
  EXPECT_EQ(sizeof(Uart), 28u);
  unsigned char const magic[] = { 0x43, 0x4b, 0x71, 0x4e };
  EXPECT_EQ(memcmp(bytes, magic, 4), 0);
  EXPECT_EQ(get_le(bytes + 4, 4), 3u);
  EXPECT_EQ(get_le(bytes + 8, 4), 0x800001u);
  EXPECT_EQ(get_le(bytes + 12, 4), 0x11223344u);
  EXPECT_EQ(get_le(bytes + 28, 4), 115200u);
  EXPECT_EQ(get_le(bytes + 32, 2), 58u);
  EXPECT_EQ(bytes[35], 2);
  EXPECT_EQ(get_le(bytes + 36, 8), 0x0102030405060708ULL);
  EXPECT_EQ(get_le(bytes + 44, 8), 0x1122334455667788ULL);
  EXPECT_STREQ(reinterpret_cast<char const *>(bytes + 52), "go");
  EXPECT_EQ(get_le(bytes + 180, 4), 0xa1b2c3d4u);
  EXPECT_EQ(get_le(bytes + 184, 4), 0x0badf00du);
}

TEST_F(Koptions, ParseBooleanOptions)
{
  struct
  {
    const char *cmdline;
    uint32_t flags;
  } const table[] = {
    // Each option's own bit.
    { "tarnik -wait", 0x1 },
    { "tarnik -serial_esc", 0x2 },
    { "tarnik -noserial", 0x4 },
    { "tarnik -noscreen", 0x8 },
    { "tarnik -esc", 0x10 },
    { "tarnik -nokmon", 0x20 },
    { "tarnik -nohlt", 0x80 },
    { "tarnik -apic", 0x100 },
    { "tarnik -loadcnt", 0x200 },
    { "tarnik -watchdog", 0x400 },
    { "tarnik -irq0", 0x2000 },
    { "tarnik -nosfn", 0x8000 },
    { "tarnik -kmon_never_stop", 0x10000 },
    { "-wait", 0 },    // the first word is the kernel's name, never an option
    { " -wait", 0x1 }, // a blank in front is all an option needs, even at the line's start
    { "tarnik-wait -esc", 0x10 },
    { "tarnik -waitress", 0x1 }, // nothing is required behind the option
    { "tarnik -noserialx", 0x4 },
    { "tarnik -wait -serial_esc -noserial -noscreen -esc -nokmon -nohlt -apic -loadcnt"
      " -watchdog -irq0 -nosfn -kmon_never_stop",
      0x1a7bf },
    { "tarnik -keymap_de -uart_baud", 0 },
    { "", 0 },
  };
  for (auto const &row : table)
    {
      SCOPED_TRACE(row.cmdline);
      for (unsigned i = 0; i < sizeof(_buf); ++i)
        _buf[i] = before[i];
      EXPECT_EQ(parse(row.cmdline), "");
      EXPECT_EQ(flags(), Preset_flags | row.flags);
      expect_unchanged_except(0, 0);
    }
}

TEST_F(Koptions, ParseNumberOptions)
{
  // A bare option leaves flag and field alone, while one with "=" and no digits sets the flag and
  // stores 0. Numbers are limited to the signed 32-bit range: 4294967295 becomes 2147483647, and
  // -1 is stored as 0xffffffff. A leading 0 means octal, so 010 is 8.
  Number_case const table[] = {
    { "tarnik -kmemsize=0x2000000", 0x20000, 12, 33554432 },
    { "tarnik -kmemsize 64 -wait", 0x20001, 12, 64 },
    { "tarnik -kmemsize", 0, 12, Untouched },
    { "tarnik -kmemsize=", 0x20000, 12, 0 },
    { "tarnik -kmemsize= 64", 0x20000, 12, 64 }, // white space before the digits is skipped
    { "tarnik -kmemsize=12MB", 0x20000, 12, 12 },
    { "tarnik -kmemsize=4294967295", 0x20000, 12, 2147483647 },
    { "tarnik -kmemsize=-1", 0x20000, 12, 0xffffffff },
    { "tarnik -kmemsize=-9999999999", 0x20000, 12, 0x80000000 },
    { "tarnik -kmemsizex -kmemsize=5", 0, 12, Untouched }, // only the first occurrence counts
    { "tarnik -tbuf_entries=0x100", 0x40000, 180, 0x100 },
    { "tarnik -out_buf 010", 0x80000, 184, 8 },
  };
  for (auto const &row : table)
    {
      SCOPED_TRACE(row.cmdline);
      for (unsigned i = 0; i < sizeof(_buf); ++i)
        _buf[i] = before[i];
      EXPECT_EQ(parse(row.cmdline), "");
      EXPECT_EQ(flags(), Preset_flags | row.flags);
      EXPECT_EQ(field(row.offset), row.value);
      expect_unchanged_except(row.offset, row.offset + 4);
    }
}

TEST_F(Koptions, ParseAllNumberOptionsTogether)
{
  // The options come in another order than their fields lie in the record. Their flags 0x20000,
  // 0x40000 and 0x80000 make 0xe0000.
  parse("tarnik -out_buf=3 -kmemsize=1 -tbuf_entries 2");
  EXPECT_EQ(flags(), Preset_flags | 0xe0000);
  EXPECT_EQ(field(12), 1u);
  EXPECT_EQ(field(180), 2u);
  EXPECT_EQ(field(184), 3u);
}

TEST_F(Koptions, ParseKmonCmd)
{
  // 200 characters do not fit the 128-byte field: 127 are kept and the NUL takes the last byte, at
  // offset 179. One byte more would hit tbuf_entries.
  std::string const long_cmd(200, 'x');
  std::string const long_line = "tarnik -kmon_cmd=" + long_cmd;
  struct
  {
    std::string cmdline;
    bool set;
    std::string text; // copied, then a NUL; the rest of the field keeps its bytes
  } const table[] = {
    { "tarnik -kmon_cmd=abc def", true, "abc" },
    { "tarnik -kmon_cmd=a\tb c", true, "a\tb" }, // only a blank ends it
    { "tarnik -kmon_cmd abc", true, "abc" },
    { "tarnik -kmon_cmd= -wait", true, "" },
    { "tarnik -kmon_cmd=", true, "" },
    { "tarnik -kmon_cmd", false, "" },
    { "tarnik -kmon_cmdx=abc", false, "" },
    { long_line, true, long_cmd.substr(0, 127) },
  };
  for (auto const &row : table)
    {
      SCOPED_TRACE(row.cmdline);
      for (unsigned i = 0; i < sizeof(_buf); ++i)
        _buf[i] = before[i];
      EXPECT_EQ(parse(row.cmdline.c_str()), "");
      // In the row with "-kmon_cmd= -wait" the blank ends an empty command, and -wait still counts
      // as an option of its own.
      uint32_t wait = row.cmdline.find(" -wait") != std::string::npos ? 0x1 : 0;
      EXPECT_EQ(flags(), Preset_flags | wait | (row.set ? 0x800000 : 0));
      if (!row.set)
        {
          expect_unchanged_except(0, 0);
          continue;
        }
      char const *cmd = reinterpret_cast<char const *>(rec + 52);
      EXPECT_EQ(std::string(cmd, row.text.size()), row.text);
      EXPECT_EQ(cmd[row.text.size()], 0);
      for (unsigned i = row.text.size() + 1; i < 128; ++i)
        ASSERT_EQ(cmd[i], 'K') << "kmon_cmd byte " << i << " behind the terminator changed";
      // The terminator belongs to the changed range: "abc" may alter bytes 52 to 55.
      expect_unchanged_except(52, 52 + row.text.size() + 1);
    }
}

TEST_F(Koptions, ParseLegacyUartOptionsWarnOnce)
{
  struct
  {
    const char *cmdline;
    bool warns;
  } const table[] = {
    { "tarnik -comspeed=115200 -comirq=58", true },
    { "tarnik -comport 0x3f8 -comport", true },
    { "tarnik-comirq", true }, // no blank needed in front
    { "tarnik -com", false },
  };
  for (auto const &row : table)
    {
      SCOPED_TRACE(row.cmdline);
      for (unsigned i = 0; i < sizeof(_buf); ++i)
        _buf[i] = before[i];
      // The first row names two moved options and still expects a single warning. Neither the
      // flags nor the UART fields may take anything from them.
      EXPECT_EQ(parse(row.cmdline), row.warns ? legacy_warning : "");
      EXPECT_EQ(flags(), unsigned(Preset_flags));
      expect_unchanged_except(0, 0);
    }
}

} // namespace
