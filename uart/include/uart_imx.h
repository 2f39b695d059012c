#pragma once

#include "uart_base.h"

// The on-chip UART of the i.MX family, polled. The families differ only in the reference
// clock, hence in the baud-rate dividers that startup() programs.

// How a board file names the family (uart_kind imx7): the build makes it the value of its
// board record's uart_kind (cmake/boards.cmake).
#define NQ_UART_KIND_imx(kind) Nq::Uart_imx::Type_##kind

namespace Nq {

class Uart_imx : public Uart
{
public:
  // A fixed underlying type keeps every value defined, also those of no known family.
  enum platform_type : unsigned int
  {
    Type_imx21,
    Type_imx35,
    Type_imx51,
    Type_imx6,
    Type_imx7,
    Type_imx8,
  };

  explicit Uart_imx(platform_type type) : _type(type) {}

  bool startup(const Io_register_block *regs) override;
  void shutdown() override;
  bool change_mode(Transfer_mode m, Baud_rate r) override;
  int get_char(bool blocking = true) const override;
  int char_avail() const override;
  int write(const char *s, unsigned long count, bool blocking = true) const override;
  bool enable_rx_irq(bool enable) override;
  void write_bytewise(const char *s, unsigned long count) const override;

  // Non-zero when the transmitter can take a byte.
  int tx_avail() const;
  // Waits, bounded, until everything sent has left the line.
  void wait_tx_done() const;
  // Waits, bounded, for room in the transmitter, then sends `c` in any case.
  void out_char(char c) const;

private:
  void set_dividers() const;

  platform_type _type;
};

// The i.MX UART with a memory-mapped register block of its own, as a board has its console:
// started on that block, it sends the console's bytes with plain loads and stores of its
// registers instead of a call through the block's interface for each access. The traffic is
// the generic driver's.
class Uart_imx_mmio final : public Uart_imx
{
public:
  Uart_imx_mmio(platform_type type, unsigned long base, unsigned char shift = 0)
      : Uart_imx(type), _mmio(base, shift)
  {
  }

  // Brings the UART up on its own block.
  bool startup() { return Uart_imx::startup(&_mmio); }
  using Uart_imx::startup;

  void write_bytewise(const char *s, unsigned long count) const override;

private:
  Io_register_block_mmio _mmio;
};

class Uart_imx6 : public Uart_imx
{
public:
  Uart_imx6() : Uart_imx(Type_imx6) {}
  void irq_ack() override;
};

} // namespace Nq
