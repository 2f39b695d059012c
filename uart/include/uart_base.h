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
  // Sends `count` bytes as `count` blocking writes of one byte each: what the line and the
  // registers see is what write(&s[i], 1, true) for every byte in turn shows them. A driver
  // may do it without a call per byte; nothing is sent, and nothing waited for, when `count`
  // is 0.
  virtual void write_bytewise(const char *s, unsigned long count) const
  {
    for (unsigned long i = 0; i < count; ++i)
      write(&s[i], 1, true);
  }

  Transfer_mode mode() const { return _mode; }
  Baud_rate rate() const { return _rate; }

protected:
  // The write every polled driver shares, built on the driver's own tx_avail(), out_char()
  // and wait_tx_done(). Non-blocking, it stops at the first byte the transmitter cannot take
  // and returns how many went out; blocking, it sends everything and waits until the last
  // byte has left the line.
  template <typename Driver>
  int generic_write(const char *s, unsigned long count, bool blocking) const
  {
    Driver const *d = static_cast<Driver const *>(this);
    for (unsigned long i = 0; i < count; ++i)
      {
        if (!blocking && !d->tx_avail())
          return i;
        d->out_char(s[i]);
      }
    if (blocking)
      d->wait_tx_done();
    return count;
  }

  Transfer_mode _mode;
  Baud_rate _rate;
  const Io_register_block *_regs;
};

} // namespace Nq
