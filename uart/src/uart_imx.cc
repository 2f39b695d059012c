// The i.MX UART, polled. Every register is 32 bits wide and every access is one read32 or
// write32 through the register block.
#include "uart_imx.h"

#include "poll_timeout_counter.h"

namespace {

// Register offsets, as the reference manual gives them.
enum : unsigned long
{
  URXD = 0x00, // receiver: the byte in bits 0-7, error flags above
  UTXD = 0x40, // transmitter
  UCR1 = 0x80,
  UCR2 = 0x84,
  UCR3 = 0x88,
  UCR4 = 0x8c,
  UFCR = 0x90, // FIFO control
  USR1 = 0x94, // status 1
  USR2 = 0x98, // status 2
  UESC = 0x9c,
  UTIM = 0xa0,
  UBIR = 0xa4, // baud-rate increment
  UBMR = 0xa8, // baud-rate modulator
  UBRC = 0xac,
  ONEMS = 0xb0,
  UTS = 0xb4, // test
};

// Register bits.
enum : unsigned int
{
  UCR1_EN = 0x1,
  UCR1_RTSDEN = 0x20,
  UCR1_RRDYEN = 0x200,

  UCR2_SRST = 0x1, // software reset, active low
  UCR2_RXEN = 0x2,
  UCR2_TXEN = 0x4,
  UCR2_WS = 0x20, // 8 data bits
  UCR2_STPB = 0x40,
  UCR2_PROE = 0x80,
  UCR2_PREN = 0x100,
  UCR2_RTEC_MASK = 0x600,
  UCR2_RTEC_RISI = 0x0,
  UCR2_RTEC_FALL = 0x200,
  UCR2_RTEC_ANY = 0x400,
  UCR2_ESCEN = 0x800,
  UCR2_CTS = 0x1000,
  UCR2_CTSC = 0x2000,
  UCR2_IRTS = 0x4000, // ignore the RTS input
  UCR2_ESCI = 0x8000,

  UCR3_ACIEN = 0x1,
  UCR3_INVT = 0x2,
  UCR3_RXDMUXSEL = 0x4,
  UCR3_AWAKEN = 0x8,

  UCR4_DREN = 0x1, // receive data ready interrupt
  UCR4_OREN = 0x2,
  UCR4_BKEN = 0x4,
  UCR4_TCEN = 0x8,
  UCR4_LPBYP = 0x10,
  UCR4_IRSC = 0x20,
  UCR4_WKEN = 0x80,
  UCR4_ENIRI = 0x100,
  UCR4_INVR = 0x200,
  UCR4_CTSTL_32 = 0x8000,

  UFCR_RXTL_MASK = 0x3f,
  UFCR_RXTL_1 = 0x1,
  UFCR_RFDIV_2 = 0x200,
  UFCR_TXTL_MASK = 0xfc00,
  UFCR_TXTL_8 = 0x2000,
  UFCR_TXTL_32 = 0x8000,

  USR1_AWAKE = 0x10, // cleared by writing one
  USR1_TRDY = 0x2000,

  USR2_RDR = 0x1,
  USR2_ORE = 0x2,
  USR2_BRCD = 0x4,
  USR2_TXDC = 0x8,
  USR2_TXFE = 0x4000,
};

// A transmitter that never gets ready costs at most this many polls (plus one) per wait.
enum : unsigned int
{
  Tx_poll_budget = 3000000
};

// UBIR and UBMR per family: fixed pairs for 115200 baud from each family's reference clock.
struct Dividers
{
  unsigned int ubir, ubmr;
};

constexpr Dividers family_dividers[] = {
  /* Type_imx21 */ { 836, 9999 },
  /* Type_imx35 */ { 15, 434 },
  /* Type_imx51 */ { 15, 288 },
  /* Type_imx6 */ { 15, 347 },
  /* Type_imx7 */ { 15, 104 },
  /* Type_imx8 */ { 15, 108 },
};

static_assert(sizeof(family_dividers) / sizeof(family_dividers[0]) == Nq::Uart_imx::Type_imx8 + 1,
              "one divider pair per family");

// The transmitter's two waits, over any register block: the driver's own block through its
// interface, or a memory-mapped block the caller holds, whose accesses are then plain loads
// and stores.

// Waits, bounded, for room in the transmitter, then sends `c` in any case.
template <typename Regs> inline void send(Regs const &regs, char c)
{
  Nq::Poll_timeout_counter i(Tx_poll_budget);
  while (i.test(!(regs.read32(USR1) & USR1_TRDY)))
    ;
  regs.write32(UTXD, static_cast<unsigned char>(c));
}

// Waits, bounded, until everything sent has left the line.
template <typename Regs> inline void wait_sent(Regs const &regs)
{
  Nq::Poll_timeout_counter i(Tx_poll_budget);
  while (i.test(!(regs.read32(USR2) & USR2_TXDC)))
    ;
}

// A blocking write of one byte is exactly a send and the wait behind it.
template <typename Regs>
inline void send_bytewise(Regs const &regs, const char *s, unsigned long count)
{
  for (unsigned long i = 0; i < count; ++i)
    {
      send(regs, s[i]);
      wait_sent(regs);
    }
}

} // namespace

namespace Nq {

bool Uart_imx::startup(const Io_register_block *regs)
{
  // 1. Take the register block.
  _regs = regs;
  // 2. The baud-rate dividers of the family, if it is known.
  set_dividers();
  // 3. Enable the UART.
  _regs->write32(UCR1, UCR1_EN);
  // 4. 8N1 without RTS, transmitter and receiver on, out of software reset.
  _regs->write32(UCR2, UCR2_IRTS | UCR2_WS | UCR2_TXEN | UCR2_RXEN | UCR2_SRST);
  // 5. The receive pin through the multiplexer, as the manual requires.
  _regs->write32(UCR3, UCR3_RXDMUXSEL);
  // 6. CTS trigger level 32.
  _regs->write32(UCR4, UCR4_CTSTL_32);
  // 7. FIFO thresholds (transmit 8, receive 1), reference clock divided by 2.
  _regs->write32(UFCR, UFCR_TXTL_8 | UFCR_RFDIV_2 | UFCR_RXTL_1);
  return true;
}

void Uart_imx::set_dividers() const
{
  if (_type >= sizeof(family_dividers) / sizeof(family_dividers[0]))
    return;
  // UBIR first: the new ratio takes effect with the write of UBMR.
  _regs->write32(UBIR, family_dividers[_type].ubir);
  _regs->write32(UBMR, family_dividers[_type].ubmr);
}

void Uart_imx::shutdown()
{
  _regs->write32(UCR1, 0);
}

bool Uart_imx::change_mode(Transfer_mode, Baud_rate)
{
  // The line settings are fixed by startup().
  return true;
}

int Uart_imx::char_avail() const
{
  return _regs->read32(USR2) & USR2_RDR;
}

int Uart_imx::tx_avail() const
{
  return _regs->read32(USR1) & USR1_TRDY;
}

int Uart_imx::get_char(bool blocking) const
{
  while (!char_avail())
    if (!blocking)
      return -1;
  // Only the byte: the receive error flags above it are not examined.
  return _regs->read32(URXD) & 0xff;
}

void Uart_imx::wait_tx_done() const
{
  wait_sent(*_regs);
}

void Uart_imx::out_char(char c) const
{
  send(*_regs, c);
}

int Uart_imx::write(const char *s, unsigned long count, bool blocking) const
{
  return generic_write<Uart_imx>(s, count, blocking);
}

void Uart_imx::write_bytewise(const char *s, unsigned long count) const
{
  send_bytewise(*_regs, s, count);
}

bool Uart_imx::enable_rx_irq(bool enable)
{
  if (enable)
    {
      _regs->modify<unsigned int>(UCR2, 0, UCR2_RTEC_ANY);
      _regs->modify<unsigned int>(UCR4, 0, UCR4_DREN);
    }
  else
    _regs->modify<unsigned int>(UCR4, UCR4_DREN, 0);
  return true;
}

void Uart_imx_mmio::write_bytewise(const char *s, unsigned long count) const
{
  if (_regs == &_mmio)
    {
      // A local copy, which no store to the registers can change: the addresses of the
      // registers are computed once, not for every access.
      Io_register_block_mmio const regs = _mmio;
      send_bytewise(regs, s, count);
    }
  else
    Uart_imx::write_bytewise(s, count);
}

void Uart_imx6::irq_ack()
{
  unsigned int usr1 = _regs->read32(USR1);
  if (usr1 & USR1_AWAKE)
    _regs->write32(USR1, USR1_AWAKE);
}

} // namespace Nq
