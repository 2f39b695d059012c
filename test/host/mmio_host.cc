// Host stand-in of the raw device accesses: each goes to the simulated device attached at
// its address, at the offset inside that device.
#include <cstdio>
#include <vector>

#include "host_mmio.h"
#include "mmio_access.h"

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

unsigned char mmio_read8(unsigned long a)
{
  Attached const &d = device_at(a);
  return d.dev->read8(a - d.base);
}

unsigned short mmio_read16(unsigned long a)
{
  Attached const &d = device_at(a);
  return d.dev->read16(a - d.base);
}

unsigned int mmio_read32(unsigned long a)
{
  Attached const &d = device_at(a);
  return d.dev->read32(a - d.base);
}

void mmio_write8(unsigned long a, unsigned char v)
{
  Attached const &d = device_at(a);
  d.dev->write8(a - d.base, v);
}

void mmio_write16(unsigned long a, unsigned short v)
{
  Attached const &d = device_at(a);
  d.dev->write16(a - d.base, v);
}

void mmio_write32(unsigned long a, unsigned int v)
{
  Attached const &d = device_at(a);
  d.dev->write32(a - d.base, v);
}

} // namespace Nq
