#pragma once

#include <stddef.h>

#include "io_register_block.h"

// The generic UART interface behind the console. Drivers are polled; nothing here uses
// interrupts.

namespace Nq {

class Uart
{
public:
  typedef unsigned int Transfer_mode;
  typedef unsigned int Baud_rate;

  Uart() : _mode(~0U), _rate(~0U), _regs(nullptr) {}

  // Builds a driver in storage the caller provides; the loader has no heap.
  void *operator new(size_t, void *addr) noexcept { return addr; }

  virtual bool startup(const Io_register_block *regs) = 0;
  virtual ~Uart() {}
  virtual void shutdown() = 0;
  virtual bool change_mode(Transfer_mode m, Baud_rate r) = 0;
  virtual int get_char(bool blocking = true) const = 0;
  virtual int char_avail() const = 0;
  virtual int write(const char *s, unsigned long count, bool blocking = true) const = 0;
  virtual void irq_ack() {}
  virtual bool enable_rx_irq(bool) { return false; }

  Transfer_mode mode() const { return _mode; }
  Baud_rate rate() const { return _rate; }

protected:
  Transfer_mode _mode;
  Baud_rate _rate;
  const Io_register_block *_regs;
};

} // namespace Nq
