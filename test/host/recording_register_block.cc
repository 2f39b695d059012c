/*
 * Passes each access through read() or write(), which count it, consult the script for that
 * register or else the register file, and add it to the trace through record().
 */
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

void Recording_register_block::record(Kind kind, unsigned long reg, unsigned width,
                                      unsigned int value) const
{
  if (!_trace.empty())
    {
      Access &last = _trace.back();
      // Compares with the last entry only: the same access after a different one starts a new
      // entry.
      if (last.kind == kind && last.offset == reg && last.width == width && last.value == value)
        {
          ++last.times;
          return;
        }
    }
  _trace.push_back({ kind, reg, width, value, 1 });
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
