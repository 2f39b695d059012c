// Prints one line for every conversion the loader uses, through the loader's own console
// path (i.MX UART driver, Console::write, the C library's standard streams), shows that
// without a console the formatted output functions return at once, then powers the board off.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "board_console.h"
#include "cpu.h"
#include "libc_support.h"

static int print_v(const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  int const n = vprintf(fmt, args);
  va_end(args);
  return n;
}

int main()
{
  board_console_start();

  puts("console test");
  printf("%%llx: %llx\n", 0x123456789abcdef0ULL);
  printf("%%lld: %lld %lld %lld\n", static_cast<long long>(INT64_MIN), 0LL, 1234567890123LL);
  printf("%%016llx: %016llx %016llx\n", 0xbd000000ULL, 0ULL);
  printf("%%9llx: [%9llx] [%9llx]\n", 0x1000ULL, 0x123456789abULL);
  printf("%%08lx: %08lx %08lx\n", 0x81000000UL, 0x42UL);
  printf("%%16lx: [%16lx]\n", 0x80000000UL);
  printf("%%zd: %zd %zd\n", static_cast<ssize_t>(-5), static_cast<ssize_t>(7));
  printf("%%p: %p\n", reinterpret_cast<void *>(0x81100000));
  printf("%%.*s: [%.*s]\n", 3, "abcdef");
  printf("%%c: %c%c\n", 'N', 'q');
  printf("%%s: %s\n", "Nq Bootstrapper");
  printf("%%d: %d %d\n", -2147483647 - 1, 58);
  printf("%%u: %u\n", 4294967295U);
  printf("%%x: %x %x\n", 0x4be6714eU, 0U);
  fprintf(stderr, "stderr line\n");
  // The flush sends the line buffer's bytes ahead of unbuffered standard error's.
  printf("no line end, then a flush");
  fflush(stdout);
  fprintf(stderr, ", then standard error\n");

  // Without a console nothing can reach a line: printf, vprintf and puts return at once and
  // leave standard output's buffer as it was, so the text buffered before the console went
  // comes out with the next line, and nothing of what was printed without it.
  Nq::Uart *const console = uart();
  printf("buffered before, ");
  set_stdio_uart(nullptr);
  int const printed = printf("%s", "dropped");
  int const vprinted = print_v("%s", "dropped");
  puts("dropped");
  set_stdio_uart(console);
  printf("then without a console: printf %d, vprintf %d\n", printed, vprinted);

  Cpu::smc(Psci_system_off);
  return 0;
}
