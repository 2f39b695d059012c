#pragma once

#include "ARCH-arm/platform.h"
#include "platform_single_ram_region.h"

// The i.MX 6UL board: its console UART, which the kernel takes over, and its reboot through
// the watchdog and the firmware. Everything else is the generic ARM platform's. Only the
// board file and its tests use this header.

class Platform_arm_imx : public Platform_single_region_ram<Platform_arm>
{
public:
  enum : unsigned long
  {
    Uart_base = 0x02020000, // UART1, the console
    Wdog_base = 0x020BC000, // WDOG1
  };

  enum : unsigned
  {
    Uart_irq = 58,
    Uart_baud = 115200,
    Uart_reg_shift = 0,
  };

  ~Platform_arm_imx() override {}
  void init() override;
  bool probe() override { return true; }
  void reboot() override;

private:
  unsigned long _wdog_phys = 0; // 0 until init(): a reboot before it skips the watchdog
};

// The board's platform object and its entry in the platform table.
extern Platform_arm_imx Platform_arm_imx_inst;
extern Platform_base *const Platform_arm_imx_inst_p;
