#include "libc_support.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include "basic_ostream.h"
#include "uart_base.h"

static Nq::Uart *stdio_uart;

Nq::Uart *uart()
{
  return stdio_uart;
}

void set_stdio_uart(Nq::Uart *u)
{
  stdio_uart = u;
}

namespace {

// `count` bytes of which only the last may be a newline, one blocking UART write each; the
// newline goes out as CR LF.
void send_line(Nq::Uart const *u, const char *s, size_t count)
{
  bool const newline = count && s[count - 1] == '\n';
  u->write_bytewise(s, count - newline);
  if (newline)
    u->write_bytewise("\r\n", 2);
}

} // namespace

namespace Console {

Line_buffer stdout_line;

void Line_buffer::flush()
{
  // What write(1, ...) does; a newline sends the buffer at once, so it is its last byte.
  if (_len && stdio_uart)
    send_line(stdio_uart, _buf, _len);
  _len = 0;
}

ssize_t write(int fd, const void *buf, size_t count)
{
  if (!stdio_uart)
    return count;

  if (fd != 1 && fd != 2)
    {
      errno = EBADF;
      return -1;
    }

  // Line by line: the driver takes the bytes up to a newline in one call.
  const char *p = static_cast<const char *>(buf);
  const char *const end = p + count;
  while (p != end)
    {
      const char *line_end = p;
      while (line_end != end && *line_end++ != '\n')
        ;
      send_line(stdio_uart, p, line_end - p);
      p = line_end;
    }
  return count;
}

int getchar()
{
  if (!stdio_uart)
    return -1;

  int c;
  while ((c = stdio_uart->get_char(false)) == -1)
    ;
  return c;
}

off_t lseek(int, off_t, int)
{
  return 0;
}

void put_stderr(char c)
{
  write(2, &c, 1);
}

void flush_stdout()
{
  stdout_line.flush();
}

void reboot()
{
  reboot_arch();
}

void _exit(int)
{
  puts("\n\033[1mKey press reboots...\033[m");
  getchar();
  puts("Rebooting.\n");
  reboot_arch();
}

void exit(int status)
{
  _exit(status);
}

} // namespace Console

void panic(const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  vprintf(fmt, args);
  va_end(args);
  putchar('\n');
  Console::_exit(1);
}

void __assert(const char *assertion, const char *file, unsigned line, const char *function)
{
  printf("%s:%d: %s: Assertion `%s' failed.\n", file, line, function ? function : "?function?",
         assertion);
  panic("Assertion");
}

namespace {

// The output streams' back end: the console's standard output descriptor.
class BootstrapIOBackend : public Nq::IOBackend
{
public:
  ~BootstrapIOBackend() override {}
  void write(const char *str, unsigned len) override { Console::write(1, str, len); }
};

BootstrapIOBackend _iob;

} // namespace

void Nq::iostream_init()
{
  static bool done;
  if (done)
    return;
  done = true;
  _iob.mode(10);
  cout.iob = &_iob;
  cerr.iob = &_iob;
}

namespace Nq::L {

// Runs during static construction; nothing is printed before the platform attaches a UART.
struct Iostream_init
{
  Iostream_init() { iostream_init(); }
};
static Iostream_init __iostream_init;

} // namespace Nq::L
