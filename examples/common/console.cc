#include <stdarg.h>
#include <stdio.h>

#include "demo_console.h"
#include "libc_support.h"
#include "uart_imx.h"

static Nq::Io_register_block_mmio uart_regs(0x02020000);
static Nq::Uart_imx6 console_uart;

void demo_console_start()
{
  console_uart.startup(&uart_regs);
  set_stdio_uart(&console_uart);
}

void report_error(const char *fmt, ...)
{
  fputs("error: ", stdout);
  va_list args;
  va_start(args, fmt);
  vprintf(fmt, args);
  va_end(args);
  putchar('\n');
}

void print_quoted(const char *s, size_t max)
{
  putchar('"');
  for (size_t i = 0; i < max && s[i]; ++i)
    {
      unsigned char c = s[i];
      if (c == '"' || c == '\\')
        printf("\\%c", c);
      else if (c < 0x20 || c > 0x7e)
        printf("\\x%02x", c);
      else
        putchar(c);
    }
  putchar('"');
}
