#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "host_console.h"
#include "host_cpu.h"
#include "host_link.h"
#include "host_mmio.h"
#include "host_platform.h"
#include "imx_manual.h"
#include "koptions.h"
#include "libc_support.h"
#include "platform/imx.h"
#include "recording_register_block.h"
#include "uart_imx.h"

using Host::W;
using Rec = Host::Recording_register_block;
using Trace = std::vector<Rec::Access>;

namespace {

using namespace Imx_manual;

constexpr unsigned long Psci_reset = 0x84000009;

Trace const uart_startup{ W(UBIR, 15),     W(UBMR, 347),    W(UCR1, 0x0001), W(UCR2, 0x4027),
                          W(UCR3, 0x0004), W(UCR4, 0x8000), W(UFCR, 0x2201) };

Rec::Access R16(unsigned long offset, unsigned value)
{
  return { Rec::Read, offset, 16, value };
}

Rec::Access W16(unsigned long offset, unsigned value)
{
  return { Rec::Write, offset, 16, value };
}

// The bytes the UART transmitted, in the order sent.
std::string transmitted(Rec const &uart)
{
  std::string s;
  for (Rec::Access const &a : uart.trace())
    if (a.kind == Rec::Write && a.offset == UTXD)
      s.append(a.times, static_cast<char>(a.value));
  return s;
}

// A board object that has not run init, with its UART (ready and idle, as on the emulated
// board) and its watchdog attached; the kernel's console description still empty.
class Imx_platform : public ::testing::Test
{
protected:
  void SetUp() override
  {
    kuart = {};
    kuart_flags = 0;
    Host::cpu_log() = {};
    uart_regs.set(USR1, 0x2000); // TRDY
    uart_regs.set(USR2, 0x4028); // TXDC, TXFE
  }

  Rec uart_regs, wdog_regs;
  Host::Mmio_device uart_dev{ Uart1, Block_size, uart_regs };
  Host::Mmio_device wdog_dev{ Wdog1, Block_size, wdog_regs };
  Host::Chosen_platform none{ nullptr };
  Platform_arm_imx board;
};

TEST_F(Imx_platform, InitDescribesTheConsoleForTheKernel)
{
  kuart_flags = Nq_kernel_options::F_wait | Nq_kernel_options::F_noserial;
  {
    Host::Console_capture cap(nullptr);
    board.init();
  }

  EXPECT_EQ(kuart.variant, 0);
  for (unsigned char b : kuart._unused)
    EXPECT_EQ(b, 0);
  EXPECT_EQ(kuart.base_baud, 0u);
  EXPECT_EQ(kuart.baud, 115200u);
  EXPECT_EQ(kuart.irqno, 58);
  EXPECT_EQ(kuart.reg_shift, 0);
  EXPECT_EQ(kuart.access_type, 2);
  EXPECT_EQ(kuart.base_address, 0x02020000u);
  EXPECT_EQ(kuart_flags, 0x700000u | 0x1 | 0x4);
}

TEST_F(Imx_platform, InitStartsItsUartAsTheConsole)
{
  Host::Console_capture cap(nullptr);
  board.init();
  EXPECT_EQ(uart_regs.trace(), uart_startup);
  EXPECT_TRUE(wdog_regs.trace().empty());

  // From here on the loader prints through the board's UART.
  ASSERT_NE(uart(), nullptr);
  EXPECT_NE(dynamic_cast<Nq::Uart_imx6 *>(uart()), nullptr);
  uart_regs.clear_trace();
  printf("Nq\n");
  cap.flush();
  EXPECT_EQ(transmitted(uart_regs), "Nq\r\n");

  // A second init starts the same UART again.
  Nq::Uart *first = uart();
  uart_regs.clear_trace();
  board.init();
  EXPECT_EQ(uart(), first);
  EXPECT_EQ(uart_regs.trace(), uart_startup);
}

// The read-modify-write keeps bits 0-7, clears the time-out and enables the watchdog, before
// the firmware is asked; then the CPU stays put.
TEST_F(Imx_platform, RebootArmsTheWatchdogThenAsksTheFirmware)
{
  {
    Host::Console_capture cap(nullptr);
    board.init();
  }
  struct Case
  {
    unsigned before, after;
  } const cases[] = {
    { 0xff30, 0x0034 },
    { 0x0000, 0x0004 },
    { 0x00fb, 0x00ff },
    { 0xffff, 0x00ff },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.before);
      Host::cpu_log().smc_calls.clear();
      wdog_regs.set(WCR, c.before);
      wdog_regs.clear_trace();
      size_t resets_before_write = ~size_t(0);
      wdog_regs.script_write(
          WCR, [&](unsigned) { resets_before_write = Host::cpu_log().smc_calls.size(); });

      EXPECT_TRUE(Host::halts([&] { board.reboot(); }));
      EXPECT_EQ(wdog_regs.trace(), (Trace{ R16(WCR, c.before), W16(WCR, c.after) }));
      EXPECT_EQ(resets_before_write, 0u);
      EXPECT_EQ(Host::cpu_log().smc_calls, std::vector<unsigned long>{ Psci_reset });
    }
}

TEST_F(Imx_platform, RebootBeforeInitTouchesNoDevice)
{
  Rec at_zero;
  Host::Mmio_device zero_dev(0, Block_size, at_zero);
  EXPECT_TRUE(Host::halts([&] { board.reboot(); }));
  EXPECT_TRUE(wdog_regs.trace().empty());
  EXPECT_TRUE(uart_regs.trace().empty());
  EXPECT_TRUE(at_zero.trace().empty());
  EXPECT_EQ(Host::cpu_log().smc_calls, std::vector<unsigned long>{ Psci_reset });
}

// The board's own table entry, behind a null one, is chosen and initialised; from then on
// the end of every run reaches its reboot.
TEST_F(Imx_platform, BoardEntryIsChosenFromThePlatformTable)
{
  EXPECT_EQ(Platform_arm_imx_inst_p, &Platform_arm_imx_inst);
  Host::link().platforms = { nullptr, Platform_arm_imx_inst_p };
  {
    Host::Console_capture cap(nullptr);
    Platform_base::iterate_platforms();
    EXPECT_EQ(uart_regs.trace(), uart_startup);
  }
  Host::link().platforms.clear();
  EXPECT_EQ(Platform_base::platform, &Platform_arm_imx_inst);
  EXPECT_EQ(kuart.base_address, 0x02020000u);

  wdog_regs.set(WCR, 0x0030);
  EXPECT_TRUE(Host::halts([] { reboot_arch(); }));
  EXPECT_EQ(wdog_regs.get(WCR), 0x0034u);
  EXPECT_EQ(Host::cpu_log().smc_calls, std::vector<unsigned long>{ Psci_reset });
}

} // namespace
