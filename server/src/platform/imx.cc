#include "platform/imx.h"

#include "board.h"
#include "cpu.h"
#include "koptions.h"
#include "libc_support.h"

namespace {

// Watchdog registers, as the reference manual gives them.
enum : unsigned long
{
  WCR = 0x0, // control, 16 bits
};

enum : unsigned short
{
  WCR_WDE = 0x0004,     // watchdog enable
  WCR_WT_MASK = 0xff00, // time-out: (WT + 1) half seconds, so 0 is the shortest
};

} // namespace

Platform_arm_imx::Platform_arm_imx(Board const &board)
    : Platform_single_region_ram(board),
      _uart(static_cast<Nq::Uart_imx::platform_type>(board.uart_kind), board.uart_base,
            Uart_reg_shift)
{
}

void Platform_arm_imx::init()
{
  // The kernel takes the console over from this description; variant and base_baud stay 0.
  kuart.baud = Uart_baud;
  kuart.reg_shift = Uart_reg_shift;
  kuart.access_type = Nq_kernel_options::Uart_type_mmio;
  kuart.base_address = board().uart_base;
  kuart.irqno = board().uart_irq;
  kuart_flags |= Nq_kernel_options::F_uart_base | Nq_kernel_options::F_uart_baud
                 | Nq_kernel_options::F_uart_irq;

  _wdog_phys = board().wdog_base;

  // Nothing to fall back to if it fails: its result is not looked at.
  _uart.startup();
  set_stdio_uart(&_uart);
}

void Platform_arm_imx::reboot()
{
  // The watchdog with its shortest time-out, then the firmware: whichever resets first.
  if (_wdog_phys)
    Nq::Io_register_block_mmio(_wdog_phys).modify<unsigned short>(WCR, WCR_WT_MASK, WCR_WDE);
  reboot_psci();
  Cpu::spin_forever();
}

Platform_arm_imx Platform_arm_imx_inst(Nq_board);
Platform_base *const Platform_arm_imx_inst_p __attribute__((section(".platformdata"), used))
= &Platform_arm_imx_inst;
