#pragma once

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#include "panic.h"

namespace Nq {
class Uart;
}

// The console UART; null means no console: output is dropped and no key can be read.
Nq::Uart *uart();
void set_stdio_uart(Nq::Uart *uart);

#undef getchar // the C library's macro would swallow Console::getchar

// The system services behind the C library's output and the end of a run. On the board the
// C library's own entry points forward here (ARCH-arm/target/libc_hooks.cc).
namespace Console {

ssize_t write(int fd, const void *buf, size_t count);
int getchar();
off_t lseek(int fd, off_t offset, int whence);
[[noreturn]] void reboot();
[[noreturn]] void _exit(int status);
[[noreturn]] void exit(int status);

// Standard output's buffer: a newline or a full buffer sends it on.
class Line_buffer
{
public:
  // Always inline: the C library's formatting puts every byte of standard output here.
  __attribute__((always_inline)) void put(char c)
  {
    _buf[_len++] = c;
    if (c == '\n' || _len == sizeof(_buf))
      flush();
  }

  void flush();

private:
  char _buf[256];
  unsigned _len = 0;
};

extern Line_buffer stdout_line;

// Standard output is line-buffered through 256 bytes, standard error unbuffered; the
// C library's stream hooks hand every byte to these.
__attribute__((always_inline)) inline void put_stdout(char c)
{
  stdout_line.put(c);
}
void put_stderr(char c);
void flush_stdout();

} // namespace Console

// Asks the chosen platform to reboot; spins when there is none or the reboot fails.
[[noreturn]] void reboot_arch();
