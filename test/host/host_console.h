#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

#include "uart_base.h"

// The loader's console on the host: the C library's standard streams go through the same
// Console path as on the board, into a UART of the test's choosing.

namespace Host {

// A UART that keeps what was sent and hands out queued keys.
class Capture_uart : public Nq::Uart
{
public:
  bool startup(const Nq::Io_register_block *regs) override;
  void shutdown() override {}
  bool change_mode(Transfer_mode, Baud_rate) override { return true; }
  int get_char(bool blocking = true) const override;
  int char_avail() const override { return !keys.empty() || endless_keys; }
  int write(const char *s, unsigned long count, bool blocking = true) const override;

  // Bytes as they reached the UART, and the same text with the CR of each CR LF removed.
  std::string const &raw() const { return sent; }
  std::string text() const;
  void clear() { sent.clear(); }

  mutable std::string keys;  // handed out first
  bool endless_keys = true;  // then '\r' for ever, unless a test wants the wait to hang
  mutable std::string sent;
  mutable unsigned writes = 0;
};

// Thrown when the loader waits for a key that never comes.
struct Waits_for_key : std::runtime_error
{
  Waits_for_key() : std::runtime_error("the loader waits for a key") {}
};

// While alive: stdout and stderr are the loader's console streams and `uart` (may be null)
// is the console.
class Console_capture
{
public:
  explicit Console_capture(Nq::Uart *uart);
  ~Console_capture();
  Console_capture(const Console_capture &) = delete;
  Console_capture &operator=(const Console_capture &) = delete;

  // Sends what standard output still buffers.
  void flush();

private:
  FILE *_saved_out, *_saved_err;
  Nq::Uart *_saved_uart;
};

} // namespace Host
