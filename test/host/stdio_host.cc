// Host stand-in of the C library's stream hooks: glibc streams that hand every byte to the
// loader's Console, unbuffered, so the loader's own line buffer does the buffering.
#include <cstdio>

#include "host_console.h"
#include "libc_support.h"

namespace Host {

bool Capture_uart::startup(const Nq::Io_register_block *regs)
{
  _regs = regs;
  return true;
}

// Queued keys come first, then endless carriage returns if asked for. Otherwise it throws, so a
// wait for input ends the run instead of hanging it.
int Capture_uart::get_char(bool) const
{
  if (!keys.empty())
    {
      int c = static_cast<unsigned char>(keys[0]);
      keys.erase(0, 1);
      return c;
    }
  if (endless_keys)
    return '\r';
  throw Waits_for_key();
}

int Capture_uart::write(const char *s, unsigned long count, bool) const
{
  sent.append(s, count);
  ++writes;
  return count;
}

std::string Capture_uart::text() const
{
  std::string t;
  // Drops a carriage return only directly before a line feed: "a\r\nb\r" becomes "a\nb\r".
  for (size_t i = 0; i < sent.size(); ++i)
    if (!(sent[i] == '\r' && i + 1 < sent.size() && sent[i + 1] == '\n'))
      t += sent[i];
  return t;
}

static ssize_t to_stdout(void *, const char *buf, size_t size)
{
  for (size_t i = 0; i < size; ++i)
    Console::put_stdout(buf[i]);
  // Reports all bytes as taken; a smaller count would be a write error to stdio.
  return size;
}

static ssize_t to_stderr(void *, const char *buf, size_t size)
{
  for (size_t i = 0; i < size; ++i)
    Console::put_stderr(buf[i]);
  return size;
}

static FILE *console_stream(cookie_write_function_t *put)
{
  cookie_io_functions_t io = {nullptr, put, nullptr, nullptr};
  FILE *f = fopencookie(nullptr, "w", io);
  // Without buffering in glibc, stdout and stderr bytes reach Console in the order the program
  // wrote them.
  setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

Console_capture::Console_capture(Nq::Uart *u)
: _saved_out(stdout), _saved_err(stderr), _saved_uart(uart())
{
  // Empties the real streams before they are replaced, so earlier output still goes to its own
  // destination.
  fflush(stdout);
  fflush(stderr);
  stdout = console_stream(to_stdout);
  stderr = console_stream(to_stderr);
  set_stdio_uart(u);
}

void Console_capture::flush()
{
  Console::flush_stdout();
}

Console_capture::~Console_capture()
{
  // The flush must come while the capturing UART is still set, or the rest of the line buffer
  // would go to the restored one. The capture streams are closed before stdout and stderr name the
  // saved ones again.
  flush();
  fclose(stdout);
  fclose(stderr);
  stdout = _saved_out;
  stderr = _saved_err;
  set_stdio_uart(_saved_uart);
}

} // namespace Host
