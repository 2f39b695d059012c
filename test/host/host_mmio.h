#pragma once

#include <stdexcept>

#include "io_register_block.h"

// Memory-mapped devices on the host: a simulated register block attached at a physical
// address answers the accesses of Nq::Io_register_block_mmio in its range.

namespace Host {

struct Bad_mmio : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

class Mmio_device
{
public:
  // Attaches `dev` to [base, base + size) until this object goes away.
  Mmio_device(unsigned long base, unsigned long size, const Nq::Io_register_block &dev);
  ~Mmio_device();
  Mmio_device(const Mmio_device &) = delete;
  Mmio_device &operator=(const Mmio_device &) = delete;
};

} // namespace Host
