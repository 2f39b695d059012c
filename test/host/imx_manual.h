#pragma once

// The i.MX 6UL's devices as the reference manual gives them, for simulated devices and
// driver tests. Written out here rather than taken from the driver or the board file, so that
// a wrong offset there shows.

namespace Imx_manual {

enum : unsigned long
{
  Uart1 = 0x02020000,
  Wdog1 = 0x020BC000,
  Block_size = 0x4000,

  // UART registers
  URXD = 0x00,
  UTXD = 0x40,
  UCR1 = 0x80,
  UCR2 = 0x84,
  UCR3 = 0x88,
  UCR4 = 0x8c,
  UFCR = 0x90,
  USR1 = 0x94,
  USR2 = 0x98,
  UBIR = 0xa4,
  UBMR = 0xa8,

  // Watchdog control register, 16 bits
  WCR = 0x0,
};

enum : unsigned int
{
  URXD_CHARRDY = 0x8000,
  USR1_TRDY = 0x2000,
  USR1_AWAKE = 0x10,
  USR2_RDR = 0x1,
  USR2_TXDC = 0x8,
  // What the emulated board's USR2 reads with nothing received: transmitter done.
  USR2_IDLE = 0x4028,
};

} // namespace Imx_manual
