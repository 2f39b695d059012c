#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <vector>

#include "io_register_block.h"

// A simulated device for driver tests: a register file that records every access.
//
// Each offset holds one register. A write stores its value there (zero-extended) and a read
// of any width returns the register's low bits, unless the test scripts that register:
// script_read() makes its reads come from a function (a fixed status, a status that changes
// after some reads, or one that depends on what was written so far), script_write() makes
// its writes call a function instead of storing (write-one-to-clear bits, for example).
//
// The trace collapses runs: consecutive accesses alike in kind, offset, width and value are
// one entry with a repeat count, so a wait that polls a status register three million times
// is one entry and the trace stays exact.

namespace Host {

class Recording_register_block : public Nq::Io_register_block
{
public:
  enum Kind
  {
    Read,
    Write
  };

  struct Access
  {
    Kind kind;
    unsigned long offset;
    unsigned width; // 8, 16 or 32
    unsigned int value;
    unsigned long times = 1;

    bool operator==(Access const &o) const
    {
      return kind == o.kind && offset == o.offset && width == o.width && value == o.value
             && times == o.times;
    }
  };

  // `nth` counts the earlier reads of the same register, from 0.
  using Read_fn = std::function<unsigned int(unsigned long nth)>;
  using Write_fn = std::function<void(unsigned int value)>;

  // addr() of a register is base + offset.
  explicit Recording_register_block(unsigned long base = 0) : _base(base) {}

  // The register file, as the device would see it without scripts.
  void set(unsigned long offset, unsigned int value) { _file[offset] = value; }
  unsigned int get(unsigned long offset) const;

  void script_read(unsigned long offset, Read_fn fn) { _read_fns[offset] = std::move(fn); }
  void script_write(unsigned long offset, Write_fn fn) { _write_fns[offset] = std::move(fn); }

  std::vector<Access> const &trace() const { return _trace; }
  void clear_trace() { _trace.clear(); }

  // Accesses since the block was built (clear_trace() does not reset them).
  unsigned long reads(unsigned long offset) const { return count(_reads, offset); }
  unsigned long writes(unsigned long offset) const { return count(_writes, offset); }

  unsigned char read8(unsigned long reg) const override { return read(reg, 8); }
  unsigned short read16(unsigned long reg) const override { return read(reg, 16); }
  unsigned int read32(unsigned long reg) const override { return read(reg, 32); }
  void write8(unsigned long reg, unsigned char v) const override { write(reg, 8, v); }
  void write16(unsigned long reg, unsigned short v) const override { write(reg, 16, v); }
  void write32(unsigned long reg, unsigned int v) const override { write(reg, 32, v); }
  unsigned long addr(unsigned long reg) const override { return _base + reg; }
  void delay() const override {}

private:
  // The driver sees a const block; the simulation changes underneath it.
  unsigned int read(unsigned long reg, unsigned width) const;
  void write(unsigned long reg, unsigned width, unsigned int value) const;
  void record(Kind kind, unsigned long reg, unsigned width, unsigned int value) const;
  static unsigned long count(std::map<unsigned long, unsigned long> const &m, unsigned long reg);

  unsigned long _base;
  mutable std::map<unsigned long, unsigned int> _file;
  std::map<unsigned long, Read_fn> _read_fns;
  std::map<unsigned long, Write_fn> _write_fns;
  mutable std::map<unsigned long, unsigned long> _reads, _writes;
  mutable std::vector<Access> _trace;
};

// A recorder in front of another block, a device model: every access goes on to `dev`, and
// the trace records it, runs collapsed, as Recording_register_block records its own. addr()
// of a register is the device's.
class Register_tap : public Nq::Io_register_block
{
public:
  using Access = Recording_register_block::Access;

  explicit Register_tap(Nq::Io_register_block const &dev) : _dev(dev) {}

  std::vector<Access> const &trace() const { return _trace; }
  void clear_trace() { _trace.clear(); }

  unsigned char read8(unsigned long reg) const override;
  unsigned short read16(unsigned long reg) const override;
  unsigned int read32(unsigned long reg) const override;
  void write8(unsigned long reg, unsigned char v) const override;
  void write16(unsigned long reg, unsigned short v) const override;
  void write32(unsigned long reg, unsigned int v) const override;
  unsigned long addr(unsigned long reg) const override { return _dev.addr(reg); }
  void delay() const override { _dev.delay(); }

private:
  Nq::Io_register_block const &_dev;
  mutable std::vector<Access> _trace;
};

// Shorthands for expected 32-bit traffic: R(0x94, 0x2000), W(0x40, 'a'), R(0x98, 0, 3000001).
inline Recording_register_block::Access R(unsigned long offset, unsigned int value,
                                          unsigned long times = 1)
{
  return { Recording_register_block::Read, offset, 32, value, times };
}

inline Recording_register_block::Access W(unsigned long offset, unsigned int value,
                                          unsigned long times = 1)
{
  return { Recording_register_block::Write, offset, 32, value, times };
}

std::ostream &operator<<(std::ostream &os, Recording_register_block::Access const &a);

} // namespace Host
