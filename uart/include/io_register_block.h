#pragma once

// Device registers addressed by offset. Drivers see only this interface, so their register
// traffic can be run against a simulated register file.

#include "mmio_access.h" // the raw accesses: the board's, or the host build's stand-in

namespace Nq {

class Io_register_block
{
public:
  virtual unsigned char read8(unsigned long reg) const = 0;
  virtual unsigned short read16(unsigned long reg) const = 0;
  virtual unsigned int read32(unsigned long reg) const = 0;
  virtual void write8(unsigned long reg, unsigned char value) const = 0;
  virtual void write16(unsigned long reg, unsigned short value) const = 0;
  virtual void write32(unsigned long reg, unsigned int value) const = 0;
  virtual unsigned long addr(unsigned long reg) const = 0;
  virtual void delay() const = 0;
  virtual ~Io_register_block() = 0;

  // The access width is the width of R.
  template <typename R> R read(unsigned long reg) const
  {
    static_assert(sizeof(R) == 1 || sizeof(R) == 2 || sizeof(R) == 4, "register width");
    if constexpr (sizeof(R) == 1)
      return read8(reg);
    else if constexpr (sizeof(R) == 2)
      return read16(reg);
    else
      return read32(reg);
  }

  template <typename R> void write(unsigned long reg, R value) const
  {
    static_assert(sizeof(R) == 1 || sizeof(R) == 2 || sizeof(R) == 4, "register width");
    if constexpr (sizeof(R) == 1)
      write8(reg, value);
    else if constexpr (sizeof(R) == 2)
      write16(reg, value);
    else
      write32(reg, value);
  }

  // One read, then one write of (value & ~clear) | set; returns what was written.
  template <typename R> R modify(unsigned long reg, R clear, R set) const
  {
    R value = (read<R>(reg) & ~clear) | set;
    write<R>(reg, value);
    return value;
  }
};

inline Io_register_block::~Io_register_block() {}

// Memory-mapped block: register `reg` lives at base + (reg << shift). The raw accesses are
// the board's (server/src/ARCH-arm/target/mmio_access.h); the host build routes them to
// simulated devices. Final, so that code holding the block itself rather than the interface
// reaches the registers without the table of virtual operations.
class Io_register_block_mmio final : public Io_register_block
{
public:
  explicit Io_register_block_mmio(unsigned long base, unsigned char shift = 0)
  : _base(base), _shift(shift)
  {}

  unsigned char read8(unsigned long reg) const override { return mmio_read8(addr(reg)); }
  unsigned short read16(unsigned long reg) const override { return mmio_read16(addr(reg)); }
  unsigned int read32(unsigned long reg) const override { return mmio_read32(addr(reg)); }
  void write8(unsigned long reg, unsigned char value) const override
  {
    mmio_write8(addr(reg), value);
  }
  void write16(unsigned long reg, unsigned short value) const override
  {
    mmio_write16(addr(reg), value);
  }
  void write32(unsigned long reg, unsigned int value) const override
  {
    mmio_write32(addr(reg), value);
  }
  unsigned long addr(unsigned long reg) const override { return _base + (reg << _shift); }
  void delay() const override {}

private:
  unsigned long _base;
  unsigned char _shift;
};

} // namespace Nq
