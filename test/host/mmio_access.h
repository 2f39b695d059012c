#pragma once

// Host stand-in of the raw device accesses (mmio_host.cc): each goes to the simulated device
// attached at its address (host_mmio.h), at the offset inside that device.

namespace Nq {

unsigned char mmio_read8(unsigned long a);
unsigned short mmio_read16(unsigned long a);
unsigned int mmio_read32(unsigned long a);
void mmio_write8(unsigned long a, unsigned char v);
void mmio_write16(unsigned long a, unsigned short v);
void mmio_write32(unsigned long a, unsigned int v);

} // namespace Nq
