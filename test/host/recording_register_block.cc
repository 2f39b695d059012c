#include "recording_register_block.h"

#include <ios>

namespace Host {

// Width 32 is handled apart because shifting a 32-bit value by 32 is undefined. Width 8 masks with
// 0xff.
static unsigned int truncate(unsigned int value, unsigned width)
{
  return width == 32 ? value : value & ((1u << width) - 1);
}

unsigned int Recording_register_block::get(unsigned long offset) const
{
  auto i = _file.find(offset);
  return i == _file.end() ? 0 : i->second;
}

unsigned long Recording_register_block::count(std::map<unsigned long, unsigned long> const &m,
                                              unsigned long reg)
{
  auto i = m.find(reg);
  return i == m.end() ? 0 : i->second;
}

unsigned int Recording_register_block::read(unsigned long reg, unsigned width) const
{
  // The count before this read is what the script receives, so its first call gets 0.
  unsigned long nth = _reads[reg]++;
  auto fn = _read_fns.find(reg);
  unsigned int value = truncate(fn == _read_fns.end() ? get(reg) : fn->second(nth), width);
  // Recorded after the script has run, with the truncated value the driver gets.
  record(Read, reg, width, value);
  return value;
}

void Recording_register_block::write(unsigned long reg, unsigned width, unsigned int value) const
{
  ++_writes[reg];
  // Recorded before the script runs, so the trace shows the value as written, whatever the script
  // does with it.
  record(Write, reg, width, value);
  auto fn = _write_fns.find(reg);
  if (fn == _write_fns.end())
    _file[reg] = value;
  else
    fn->second(value);
}

// Appends an access to `trace`, or counts it to the last entry when it is alike.
static void append(std::vector<Recording_register_block::Access> &trace,
                   Recording_register_block::Kind kind, unsigned long reg, unsigned width,
                   unsigned int value)
{
  if (!trace.empty())
    {
      Recording_register_block::Access &last = trace.back();
      if (last.kind == kind && last.offset == reg && last.width == width && last.value == value)
        {
          ++last.times;
          return;
        }
    }
  trace.push_back({ kind, reg, width, value, 1 });
}

void Recording_register_block::record(Kind kind, unsigned long reg, unsigned width,
                                      unsigned int value) const
{
  append(_trace, kind, reg, width, value);
}

using Rec = Recording_register_block;

unsigned char Register_tap::read8(unsigned long reg) const
{
  unsigned char const v = _dev.read8(reg);
  append(_trace, Rec::Read, reg, 8, v);
  return v;
}

unsigned short Register_tap::read16(unsigned long reg) const
{
  unsigned short const v = _dev.read16(reg);
  append(_trace, Rec::Read, reg, 16, v);
  return v;
}

unsigned int Register_tap::read32(unsigned long reg) const
{
  unsigned int const v = _dev.read32(reg);
  append(_trace, Rec::Read, reg, 32, v);
  return v;
}

void Register_tap::write8(unsigned long reg, unsigned char v) const
{
  append(_trace, Rec::Write, reg, 8, v);
  _dev.write8(reg, v);
}

void Register_tap::write16(unsigned long reg, unsigned short v) const
{
  append(_trace, Rec::Write, reg, 16, v);
  _dev.write16(reg, v);
}

void Register_tap::write32(unsigned long reg, unsigned int v) const
{
  append(_trace, Rec::Write, reg, 32, v);
  _dev.write32(reg, v);
}

std::ostream &operator<<(std::ostream &os, Recording_register_block::Access const &a)
{
  std::ios_base::fmtflags f = os.flags();
  os << (a.kind == Recording_register_block::Read ? "read" : "write") << a.width << " 0x"
     << std::hex << a.offset << (a.kind == Recording_register_block::Read ? " -> " : " := ") << "0x"
     << a.value;
  // Hexadecimal output would otherwise stick to the stream; the repeat count below is printed
  // under the caller's flags.
  os.flags(f);
  if (a.times != 1)
    os << " x" << a.times;
  return os;
}

} // namespace Host
