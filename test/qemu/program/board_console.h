#pragma once

// The console of the board a test program is built for: the UART its record (board.h) names,
// of its family, started and attached to the C library's streams as the loader's board does.

#include "board.h"
#include "libc_support.h"
#include "uart_imx.h"

inline Nq::Uart *board_console_start()
{
  static Nq::Io_register_block_mmio regs(Nq_board.uart_base);
  static Nq::Uart_imx uart(static_cast<Nq::Uart_imx::platform_type>(Nq_board.uart_kind));
  uart.startup(&regs);
  set_stdio_uart(&uart);
  return &uart;
}
