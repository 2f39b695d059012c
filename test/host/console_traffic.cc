#include "console_traffic.h"

#include <sstream>

#include "imx_manual.h"

namespace Host {

namespace {

using namespace Imx_manual;
using Access = Recording_register_block::Access;

// Every wait of the driver reads its status register at most this often.
constexpr unsigned long Max_polls = 3000001;

// Walks a trace one access at a time, also inside a collapsed run.
class Cursor
{
public:
  explicit Cursor(std::vector<Access> const &t) : _t(t) {}

  bool done() const { return _i == _t.size(); }
  Access const &peek() const { return _t[_i]; }
  unsigned long left() const { return _t[_i].times - _used; }
  void take(unsigned long n)
  {
    _used += n;
    if (_used == _t[_i].times)
      {
        ++_i;
        _used = 0;
      }
  }
  bool is(Recording_register_block::Kind kind, unsigned long reg) const
  {
    return !done() && peek().kind == kind && peek().offset == reg && peek().width == 32;
  }
  // Where the cursor is, for a fault's text.
  std::string where() const
  {
    std::ostringstream s;
    s << "at entry " << _i;
    if (!done())
      s << " (" << peek() << ")";
    return s.str();
  }

private:
  std::vector<Access> const &_t;
  size_t _i = 0;
  unsigned long _used = 0;
};

// Reads of `reg` up to the first with `bit`, or the whole budget without it.
bool wait_for(Cursor &c, unsigned long reg, unsigned int bit)
{
  for (unsigned long polls = 0; polls < Max_polls;)
    {
      if (!c.is(Recording_register_block::Read, reg))
        return false;
      if (c.peek().value & bit)
        {
          c.take(1);
          return true;
        }
      unsigned long const n = std::min(c.left(), Max_polls - polls);
      c.take(n);
      polls += n;
    }
  return true;
}

} // namespace

Console_traffic judge_console_traffic(std::vector<Access> const &trace)
{
  Console_traffic r;
  Cursor c(trace);
  auto fail = [&](char const *what) {
    r.fault = std::string(what) + " " + c.where() + ", after " + std::to_string(r.sent.size())
              + " bytes sent";
  };
  while (!c.done() && r.fault.empty())
    if (c.is(Recording_register_block::Read, USR1))
      {
        if (!wait_for(c, USR1, USR1_TRDY))
          fail("the wait for room ends before TRDY or its budget");
        else if (!c.is(Recording_register_block::Write, UTXD) || c.peek().value > 0xff)
          fail("no byte to UTXD after the wait for room");
        else
          {
            r.sent += static_cast<char>(c.peek().value);
            c.take(1);
            if (!wait_for(c, USR2, USR2_TXDC))
              fail("the wait for the line ends before TXDC or its budget");
          }
      }
    else if (c.is(Recording_register_block::Read, USR2))
      {
        // A key poll; a key is read at once.
        bool const key = c.peek().value & USR2_RDR;
        c.take(key ? 1 : c.left());
        if (key && !c.is(Recording_register_block::Read, URXD))
          fail("no read of URXD after RDR");
        else if (key)
          {
            r.keys += static_cast<char>(c.peek().value & 0xff);
            c.take(1);
          }
      }
    else
      fail("an access outside the console's rules");
  return r;
}

} // namespace Host
