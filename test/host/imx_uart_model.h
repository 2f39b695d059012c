#pragma once

#include <deque>
#include <map>
#include <string>

#include "io_register_block.h"

// The i.MX UART as a board has it, for running the loader's console through its real driver:
// a register file whose transmitter takes bytes into the chip's 32-byte FIFO and sends them
// on the line at the line rate, and whose receiver hands out queued keys. The emulated board
// and the capture UART take every byte at once; this one makes a console that does not wait
// lose what it writes.
//
// Time passes when the CPU reads a register: each read costs `ns_per_read`, about what a read
// over the peripheral bus takes. A driver that polls the status therefore lets the line drain
// the FIFO while it waits; one that writes without looking finds the FIFO full, and what it
// writes then is lost, as on the chip. Writes cost no time.
//
// Status, as the chip shows it:
//   USR1 TRDY   the FIFO holds fewer bytes than the trigger level TXTL of UFCR (2 after reset)
//   USR2 TXFE   the FIFO is empty; TXDC: the FIFO and the shift register are empty
//   USR2 RDR    a key waits; URXD hands it out with CHARRDY, and reads 0 when none waits
//   UTS TXFULL  the FIFO holds 32 bytes; TXEMPTY: it holds none
// The line runs while UCR1 UARTEN and UCR2 TXEN are both set. Other registers keep what is
// written to them; writes to USR1 and USR2 (write-one-to-clear bits) change nothing here.

namespace Host {

struct Uart_line
{
  unsigned baud = 115200;
  unsigned bits_per_byte = 10; // 8N1: start bit, 8 data bits, stop bit
  unsigned ns_per_read = 100;
};

class Imx_uart_model : public Nq::Io_register_block
{
public:
  explicit Imx_uart_model(Uart_line line = Uart_line());

  Uart_line const &line() const { return _line; }

  // Every byte the transmitter has put on the line, whole, in order.
  std::string const &sent() const { return _sent; }
  // Bytes written to UTXD while the FIFO was full.
  unsigned long lost() const { return _lost; }
  unsigned fifo_level() const { return _fifo.size(); }

  // Since reset: when UTXD was first written, and when the line last ran empty (the end of
  // the last byte sent); 0 before either happened.
  unsigned long long first_write_ns() const { return ns(_first_write); }
  unsigned long long emptied_ns() const { return ns(_emptied); }

  // Lets `ns` pass without a register read.
  void wait(unsigned long long ns);
  // Lets the line send everything it holds, as it does while the CPU goes on with other work.
  void drain();
  // The board resets: the line stops where it is, and the bytes still in the FIFO or in the
  // shift register never reach it. The registers take their reset values.
  void reset();
  // Bytes a reset took from the FIFO and the shift register.
  unsigned long cut() const { return _cut; }

  // Received bytes not read yet, the first one next.
  mutable std::string keys;
  // After this many reads of USR2 in a row that find no key and the transmitter done, a wait
  // for a key counts as one for a key that never comes: the read throws Waits_for_key. 0
  // waits for ever.
  unsigned long key_wait_polls = 0;

  unsigned char read8(unsigned long reg) const override { return load(reg); }
  unsigned short read16(unsigned long reg) const override { return load(reg); }
  unsigned int read32(unsigned long reg) const override { return load(reg); }
  void write8(unsigned long reg, unsigned char v) const override { store(reg, v); }
  void write16(unsigned long reg, unsigned short v) const override { store(reg, v); }
  void write32(unsigned long reg, unsigned int v) const override { store(reg, v); }
  unsigned long addr(unsigned long reg) const override { return reg; }
  void delay() const override {}

private:
  // The clock counts in units of 1/baud ns, so that a bit lasts exactly 1e9 of them and
  // nothing accumulates rounding.
  unsigned long long ns(unsigned long long clock) const { return clock / _line.baud; }

  unsigned int load(unsigned long reg) const;
  void store(unsigned long reg, unsigned int value) const;
  unsigned int reg(unsigned long offset) const;
  bool line_on() const;
  unsigned trigger_level() const;
  // Brings the transmitter up to the clock: bytes whose last bit has gone out join sent(),
  // the next byte follows at once. Inline, since a driver's poll calls it on every read.
  void run_line() const
  {
    if (_shifting && _shift_end <= _clock)
      send_due();
  }
  void send_due() const;
  void start_next() const;
  // USR2; counts the polls that can only be waiting for a key.
  unsigned int status2() const;
  unsigned int test_status() const; // UTS
  unsigned int receive() const;     // URXD

  Uart_line _line;
  unsigned long long _frame; // one byte on the line, in clock units
  // The driver sees a const block; the device changes underneath it.
  mutable unsigned long long _clock = 0;
  mutable std::map<unsigned long, unsigned int> _file;
  mutable std::deque<unsigned char> _fifo;
  mutable bool _shifting = false;
  mutable unsigned char _shift_byte = 0;
  mutable unsigned long long _shift_end = 0;
  mutable unsigned long long _first_write = 0, _emptied = 0;
  mutable bool _written = false;
  mutable std::string _sent;
  mutable unsigned long _lost = 0;
  unsigned long _cut = 0;
  mutable unsigned long _idle_polls = 0;
};

} // namespace Host
