// Host stand-in of the raw device accesses: each goes to the simulated device attached at
// its address, at the offset inside that device.
#include <cstdio>
#include <vector>

#include "host_mmio.h"

namespace {

// One attached device. The dev pointer is not owned, so the block must outlive its Mmio_device;
// owner identifies the entry to remove.
struct Attached
{
  unsigned long base, size;
  const Nq::Io_register_block *dev;
  const Host::Mmio_device *owner;
};

// Built on first use, inside the constructor of the first Mmio_device, so it also outlives devices
// that are static objects.
std::vector<Attached> &devices()
{
  static std::vector<Attached> d;
  return d;
}

Attached const &device_at(unsigned long a)
{
  // The unsigned subtraction checks both ends at once. With base 0x1000 and size 0x100, 0x10ff
  // gives 0xff and matches, while 0xfff wraps to a huge number and does not. If ranges overlap,
  // the one attached first answers.
  for (Attached const &d : devices())
    if (a - d.base < d.size)
      return d;
  char msg[64];
  std::snprintf(msg, sizeof(msg), "no device at %#lx", a);
  throw Host::Bad_mmio(msg);
}

} // namespace

namespace Host {

Mmio_device::Mmio_device(unsigned long base, unsigned long size, const Nq::Io_register_block &dev)
{
  devices().push_back({base, size, &dev, this});
}

Mmio_device::~Mmio_device()
{
  auto &d = devices();
  for (auto i = d.begin(); i != d.end(); ++i)
    if (i->owner == this)
      {
        // Erasing invalidates the iterator, so the loop must end here.
        d.erase(i);
        break;
      }
}

} // namespace Host

namespace Nq {

// Goes through the full address, because the device's base need not be the base of this register
// block. The other accessors translate in the same way.
unsigned char Io_register_block_mmio::read8(unsigned long reg) const
{
  Attached const &d = device_at(addr(reg));
  return d.dev->read8(addr(reg) - d.base);
}

unsigned short Io_register_block_mmio::read16(unsigned long reg) const
{
  Attached const &d = device_at(addr(reg));
  return d.dev->read16(addr(reg) - d.base);
}

unsigned int Io_register_block_mmio::read32(unsigned long reg) const
{
  Attached const &d = device_at(addr(reg));
  return d.dev->read32(addr(reg) - d.base);
}

void Io_register_block_mmio::write8(unsigned long reg, unsigned char value) const
{
  Attached const &d = device_at(addr(reg));
  d.dev->write8(addr(reg) - d.base, value);
}

void Io_register_block_mmio::write16(unsigned long reg, unsigned short value) const
{
  Attached const &d = device_at(addr(reg));
  d.dev->write16(addr(reg) - d.base, value);
}

void Io_register_block_mmio::write32(unsigned long reg, unsigned int value) const
{
  Attached const &d = device_at(addr(reg));
  d.dev->write32(addr(reg) - d.base, value);
}

} // namespace Nq
