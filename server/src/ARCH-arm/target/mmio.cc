// Raw device access with the MMU off: one volatile access of exactly the register's width,
// in program order.
#include "io_register_block.h"

namespace Nq {

template <typename T> static inline T mmio_read(unsigned long a)
{
  return *reinterpret_cast<volatile T *>(a);
}

template <typename T> static inline void mmio_write(unsigned long a, T v)
{
  *reinterpret_cast<volatile T *>(a) = v;
}

unsigned char Io_register_block_mmio::read8(unsigned long reg) const
{
  return mmio_read<unsigned char>(addr(reg));
}

unsigned short Io_register_block_mmio::read16(unsigned long reg) const
{
  return mmio_read<unsigned short>(addr(reg));
}

unsigned int Io_register_block_mmio::read32(unsigned long reg) const
{
  return mmio_read<unsigned int>(addr(reg));
}

void Io_register_block_mmio::write8(unsigned long reg, unsigned char value) const
{
  mmio_write(addr(reg), value);
}

void Io_register_block_mmio::write16(unsigned long reg, unsigned short value) const
{
  mmio_write(addr(reg), value);
}

void Io_register_block_mmio::write32(unsigned long reg, unsigned int value) const
{
  mmio_write(addr(reg), value);
}

} // namespace Nq
