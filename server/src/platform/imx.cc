#include "platform/imx.h"

#include <new>

#include "cpu.h"
#include "io_register_block.h"
#include "koptions.h"
#include "libc_support.h"
#include "uart_imx.h"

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

// The console UART and its register block, built by the first init() and kept for the whole
// run: the loader has no heap and never destroys them.
alignas(Nq::Uart_imx6) unsigned char uart_store[sizeof(Nq::Uart_imx6)];
alignas(Nq::Io_register_block_mmio) unsigned char regs_store[sizeof(Nq::Io_register_block_mmio)];
Nq::Uart_imx6 *_uart;
Nq::Io_register_block_mmio *r;

} // namespace

void Platform_arm_imx::init()
{
  // The kernel takes the console over from this description; variant and base_baud stay 0.
  kuart.baud = Uart_baud;
  kuart.reg_shift = Uart_reg_shift;
  kuart.access_type = Nq_kernel_options::Uart_type_mmio;
  kuart.base_address = Uart_base;
  kuart.irqno = Uart_irq;
  kuart_flags |= Nq_kernel_options::F_uart_base | Nq_kernel_options::F_uart_baud
                 | Nq_kernel_options::F_uart_irq;

  _wdog_phys = Wdog_base;

  if (!_uart)
    {
      _uart = new (uart_store) Nq::Uart_imx6;
      r = new (regs_store) Nq::Io_register_block_mmio(kuart.base_address, kuart.reg_shift);
    }
  // Nothing to fall back to if it fails: its result is not looked at.
  _uart->startup(r);
  set_stdio_uart(_uart);
}

void Platform_arm_imx::reboot()
{
  // The watchdog with its shortest time-out, then the firmware: whichever resets first.
  if (_wdog_phys)
    Nq::Io_register_block_mmio(_wdog_phys).modify<unsigned short>(WCR, WCR_WT_MASK, WCR_WDE);
  reboot_psci();
  Cpu::spin_forever();
}

char const Platform_name[] = "imx6ul";

Platform_arm_imx Platform_arm_imx_inst;
Platform_base *const Platform_arm_imx_inst_p __attribute__((section(".platformdata"), used))
= &Platform_arm_imx_inst;
