/*
 * Runs the transmitter against a simulated clock that moves on register reads, wait() and drain().
 * load() first advances the clock, then sends the bytes due, and works out the register's value
 * last, so a poll sees the line as it is after its own delay. store() queues a byte or keeps a
 * setting, then start_next() sets an idle line going.
 */
#include "imx_uart_model.h"

#include "host_console.h"
#include "imx_manual.h"

namespace Host {

using namespace Imx_manual;

// One byte takes bits_per_byte * 1e9 clock units: 10 bits make 1e10, which ns() turns into 86805
// ns at 115200 baud. The ULL factor keeps the product from overflowing 32 bits.
Imx_uart_model::Imx_uart_model(Uart_line line)
    : _line(line), _frame(line.bits_per_byte * 1000000000ULL)
{
  _file[UFCR] = UFCR_RESET;
}

unsigned int Imx_uart_model::reg(unsigned long offset) const
{
  auto i = _file.find(offset);
  return i == _file.end() ? 0 : i->second;
}

bool Imx_uart_model::line_on() const
{
  return (reg(UCR1) & UCR1_UARTEN) && (reg(UCR2) & UCR2_TXEN);
}

unsigned Imx_uart_model::trigger_level() const
{
  return (reg(UFCR) & UFCR_TXTL_MASK) >> UFCR_TXTL_SHIFT;
}

// Starts a byte at the present clock when the line is idle. The byte leaves the FIFO as it enters
// the shift register, so 33 written at once fit: 32 queued and one shifting.
void Imx_uart_model::start_next() const
{
  if (_shifting || _fifo.empty() || !line_on())
    return;
  _shift_byte = _fifo.front();
  _fifo.pop_front();
  _shifting = true;
  _shift_end = _clock + _frame;
}

// Loops because one long wait can cover several bytes. Each following byte is timed from the end
// of the last, not from the clock, so waiting three frames sends three queued bytes without gaps.
void Imx_uart_model::send_due() const
{
  while (_shifting && _shift_end <= _clock)
    {
      _sent += static_cast<char>(_shift_byte);
      _shifting = false;
      _emptied = _shift_end;
      if (!_fifo.empty() && line_on())
        {
          // Back to back: the next start bit follows the stop bit.
          _shift_byte = _fifo.front();
          _fifo.pop_front();
          _shifting = true;
          _shift_end = _emptied + _frame;
        }
    }
}

void Imx_uart_model::wait(unsigned long long ns)
{
  _clock += ns * _line.baud;
  run_line();
}

void Imx_uart_model::drain()
{
  // Jumps from one byte end to the next. With the line switched off, the byte in the shift
  // register still finishes and the rest stay in the FIFO.
  while (_shifting)
    {
      _clock = _shift_end > _clock ? _shift_end : _clock;
      run_line();
    }
}

void Imx_uart_model::reset()
{
  // sent() holds what has left by now: every read and wait runs the line up to the clock.
  _cut += _fifo.size() + (_shifting ? 1 : 0);
  _fifo.clear();
  _shifting = false;
  _file.clear();
  _file[UFCR] = UFCR_RESET;
}

unsigned int Imx_uart_model::status2() const
{
  unsigned int s = 0;
  if (!keys.empty())
    s |= USR2_RDR;
  if (_fifo.empty())
    s |= USR2_TXFE;
  if (_fifo.empty() && !_shifting)
    s |= USR2_TXDC;

  // With key_wait_polls at 3, the fourth idle read in a row throws. A write, or a read of another
  // register, starts the count again.
  bool const idle = (s & USR2_TXDC) && !(s & USR2_RDR);
  _idle_polls = idle ? _idle_polls + 1 : 0;
  if (idle && key_wait_polls && _idle_polls > key_wait_polls)
    throw Waits_for_key();
  return s;
}

unsigned int Imx_uart_model::test_status() const
{
  unsigned int t = 0;
  if (_fifo.size() == Tx_fifo_size)
    t |= UTS_TXFULL;
  if (_fifo.empty())
    t |= UTS_TXEMPTY;
  return t;
}

unsigned int Imx_uart_model::receive() const
{
  if (keys.empty())
    return 0;
  unsigned int const c = static_cast<unsigned char>(keys[0]);
  keys.erase(0, 1);
  return c | URXD_CHARRDY;
}

unsigned int Imx_uart_model::load(unsigned long r) const
{
  _clock += _line.ns_per_read * static_cast<unsigned long long>(_line.baud);
  run_line();
  if (r != USR2)
    _idle_polls = 0;

  switch (r)
    {
    case USR1:
      return _fifo.size() < trigger_level() ? unsigned(USR1_TRDY) : 0;
    case USR2:
      return status2();
    case UTS:
      return test_status();
    case URXD:
      return receive();
    default:
      return reg(r);
    }
}

void Imx_uart_model::store(unsigned long r, unsigned int value) const
{
  _idle_polls = 0;
  switch (r)
    {
    case UTXD:
      if (!_written)
        {
          _written = true;
          _first_write = _clock;
        }
      if (_fifo.size() == Tx_fifo_size)
        ++_lost;
      else
        _fifo.push_back(static_cast<unsigned char>(value));
      break;
    case USR1:
    case USR2:
      return;
    default:
      _file[r] = value;
      break;
    }
  start_next();
}

} // namespace Host
