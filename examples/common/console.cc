/*
 * Connects stdio to the board's UART: demo_console_start builds the register block and the driver,
 * starts the driver and only then attaches it. report_error and print_quoted write through stdio,
 * not to the driver directly.
 */
#include <stdarg.h>
#include <stdio.h>

#include "board.h"
#include "demo_console.h"
#include "libc_support.h"
#include "uart_imx.h"

namespace {

// The program's console, set to the described UART when the program starts.
Nq::Io_register_block_mmio console_regs(0);
// Static, because the driver is given the address of console_regs and stdio that of console_uart,
// both beyond the end of demo_console_start.
Nq::Uart_imx console_uart(Nq::Uart_imx::Type_imx6);

} // namespace

void demo_console_start(Nq_kernel_options::Uart const &console)
{
  console_regs = Nq::Io_register_block_mmio(static_cast<unsigned long>(console.base_address),
                                            console.reg_shift);
  console_uart = Nq::Uart_imx(static_cast<Nq::Uart_imx::platform_type>(Nq_board.uart_kind));
  console_uart.startup(&console_regs);
  set_stdio_uart(&console_uart);
}

Nq_kernel_options::Uart board_console()
{
  // The braces zero the fields not set below, reg_shift among them.
  Nq_kernel_options::Uart u{};
  u.baud = 115200;
  u.irqno = static_cast<uint16_t>(Nq_board.uart_irq);
  u.access_type = Nq_kernel_options::Uart_type_mmio;
  u.base_address = Nq_board.uart_base;
  return u;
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
  // max is tested first, so a full field without a NUL is not read past its end.
  for (size_t i = 0; i < max && s[i]; ++i)
    {
      // Unsigned, so that byte 0xe9 prints as \xe9 and is not sign-extended where char is signed.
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
