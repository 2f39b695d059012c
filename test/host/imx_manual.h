#pragma once

// The i.MX UART's and watchdog's registers as the reference manual gives them, for simulated
// devices and driver tests. Written out here rather than taken from the driver or the board file,
// so that a wrong offset there shows.

namespace Imx_manual {

enum : unsigned long
{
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
  UTS = 0xb4,

  // Watchdog control register, 16 bits
  WCR = 0x0,
};

enum : unsigned int
{
  URXD_CHARRDY = 0x8000,
  UCR1_UARTEN = 0x1,
  UCR2_TXEN = 0x4,
  // Transmitter trigger level: TRDY while the transmit FIFO holds fewer bytes than this.
  UFCR_TXTL_MASK = 0xfc00,
  UFCR_TXTL_SHIFT = 10,
  UFCR_RESET = 0x0801, // TXTL 2, RXTL 1
  USR1_TRDY = 0x2000,
  USR1_AWAKE = 0x10,
  USR2_RDR = 0x1,
  USR2_TXDC = 0x8,    // transmit FIFO and shift register empty
  USR2_TXFE = 0x4000, // transmit FIFO empty
  UTS_TXFULL = 0x10,
  UTS_TXEMPTY = 0x40,
  Tx_fifo_size = 32,
  // What the emulated board's USR2 reads with nothing received: transmitter done.
  USR2_IDLE = 0x4028,
};

} // namespace Imx_manual
