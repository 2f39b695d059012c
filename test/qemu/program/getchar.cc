// The C library's standard input on the real CPU: getchar and getc(stdin) read the keys fed
// on the serial line through the console; with the console detached there is no input.
#include <stdio.h>

#include "board_console.h"
#include "cpu.h"
#include "libc_support.h"

int main()
{
  Nq::Uart *console = board_console_start();

  int const first = getchar();
  int const second = getc(stdin);
  printf("getchar: %d, getc(stdin): %d\n", first, second);

  set_stdio_uart(nullptr);
  int const none = getchar();
  set_stdio_uart(console);
  printf("without a console: %d, end of input %s\n", none, feof(stdin) ? "set" : "not set");

  Cpu::smc(Psci_system_off);
  return 0;
}
