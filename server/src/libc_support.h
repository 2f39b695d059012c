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

// Standard output is line-buffered through 256 bytes, standard error unbuffered; the
// C library's stream hooks hand every byte to these.
void put_stdout(char c);
void put_stderr(char c);
void flush_stdout();

} // namespace Console

// Asks the chosen platform to reboot; spins when there is none or the reboot fails.
[[noreturn]] void reboot_arch();
