#pragma once

#include "ARCH-arm/platform.h"
#include "io_register_block.h"
#include "platform_single_ram_region.h"
#include "uart_imx.h"

// An i.MX board: its console UART, which the kernel takes over, and its reboot through the
// watchdog and the firmware, both where its record (board.h) puts them. Everything else is the
// generic ARM platform's. Only the board file and its tests use this header.

class Platform_arm_imx : public Platform_single_region_ram<Platform_arm>
{
public:
  enum : unsigned
  {
    Uart_baud = 115200,
    Uart_reg_shift = 0,
  };

  explicit Platform_arm_imx(Board const &board);
  ~Platform_arm_imx() override {}
  void init() override;
  bool probe() override { return true; }
  void reboot() override;

private:
  // The console and its registers: this board's own, kept for the whole run (no heap).
  Nq::Uart_imx_mmio _uart;
  unsigned long _wdog_phys = 0; // 0 until init(): a reboot before it skips the watchdog
};

// The board's platform object and its entry in the platform table.
extern Platform_arm_imx Platform_arm_imx_inst;
extern Platform_base *const Platform_arm_imx_inst_p;
