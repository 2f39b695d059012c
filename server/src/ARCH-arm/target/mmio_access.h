#pragma once

// Raw device access with the MMU off: one volatile access of exactly the register's width,
// in program order. Inline, so that a driver's poll of a status register is one load. The
// host build has a header of the same name (test/host) that routes each access to a
// simulated device.

namespace Nq {

inline unsigned char mmio_read8(unsigned long a)
{
  return *reinterpret_cast<volatile unsigned char *>(a);
}

inline unsigned short mmio_read16(unsigned long a)
{
  return *reinterpret_cast<volatile unsigned short *>(a);
}

inline unsigned int mmio_read32(unsigned long a)
{
  return *reinterpret_cast<volatile unsigned int *>(a);
}

inline void mmio_write8(unsigned long a, unsigned char v)
{
  *reinterpret_cast<volatile unsigned char *>(a) = v;
}

inline void mmio_write16(unsigned long a, unsigned short v)
{
  *reinterpret_cast<volatile unsigned short *>(a) = v;
}

inline void mmio_write32(unsigned long a, unsigned int v)
{
  *reinterpret_cast<volatile unsigned int *>(a) = v;
}

} // namespace Nq
