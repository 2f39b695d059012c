#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "board_table.h"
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

// Each board as its manual gives it: the loader's record must say the same. A board without a
// row here fails EveryBoardIsDescribedHere.
struct Expected
{
  char const *name;
  unsigned long uart, wdog;
  unsigned ubmr; // the 115200-baud divider of the UART's reference clock (UBIR 15)
  unsigned long ram_base, probe_mb;
  unsigned long long ram_end;
  unsigned long link_address, module_area;
};

Expected const Boards[] = {
  { "imx6ul", 0x02020000, 0x020BC000, 347, 0x80000000, 256, 0xBD000000, 0x81000000, 0x81100000 },
  { "imx6ull", 0x02020000, 0x020BC000, 347, 0x80000000, 256, 0xBD000000, 0x81000000, 0x81100000 },
  { "imx6q", 0x02020000, 0x020BC000, 347, 0x10000000, 256, 0xBD000000, 0x11000000, 0x11100000 },
  { "imx6dl", 0x02020000, 0x020BC000, 347, 0x10000000, 256, 0xBD000000, 0x11000000, 0x11100000 },
  { "imx7d", 0x30860000, 0x30280000, 104, 0x80000000, 256, 0xBD000000, 0x81000000, 0x81100000 },
};

Expected const *expected_of(char const *name)
{
  for (Expected const &e : Boards)
    if (!strcmp(e.name, name))
      return &e;
  return nullptr;
}

Trace startup_of(Expected const &e)
{
  return { W(UBIR, 15),     W(UBMR, e.ubmr), W(UCR1, 0x0001), W(UCR2, 0x4027),
           W(UCR3, 0x0004), W(UCR4, 0x8000), W(UFCR, 0x2201) };
}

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

// One board's UART (ready and idle, as on the emulated board) and watchdog, at the addresses
// its manual gives.
struct Devices
{
  explicit Devices(Expected const &e)
      : uart_dev(e.uart, Block_size, uart), wdog_dev(e.wdog, Block_size, wdog)
  {
    uart.set(USR1, 0x2000); // TRDY
    uart.set(USR2, 0x4028); // TXDC, TXFE
  }
  Rec uart, wdog;
  Host::Mmio_device uart_dev, wdog_dev;
};

Board const &record_of(char const *name)
{
  Board_entry const *b = board_entry(name);
  if (!b)
    throw std::runtime_error(std::string("no board ") + name);
  return b->record;
}

TEST(Imx_boards, EveryBoardIsDescribedHere)
{
  for (Board_entry const &b : Board_table)
    EXPECT_NE(expected_of(b.record.name), nullptr) << b.record.name << ": add its row to Boards";
}

TEST(Imx_boards, RecordsHoldWhatTheBoardsAre)
{
  for (Expected const &e : Boards)
    {
      SCOPED_TRACE(e.name);
      ASSERT_NE(board_entry(e.name), nullptr);
      Board const &r = record_of(e.name);
      EXPECT_STREQ(r.magic, "<< Nq board >>");
      EXPECT_STREQ(r.name, e.name);
      EXPECT_EQ(r.ram_base, e.ram_base);
      EXPECT_EQ(r.probe_mb, e.probe_mb);
      EXPECT_EQ(r.ram_end, e.ram_end);
      EXPECT_EQ(r.link_address, e.link_address);
      EXPECT_EQ(r.module_area, e.module_area);
      EXPECT_EQ(r.uart_irq, 58u);
    }
}

// A board object that has not run init, with its devices attached; the kernel's console
// description still empty.
class Imx_platform : public ::testing::TestWithParam<Expected>
{
protected:
  void SetUp() override
  {
    kuart = {};
    kuart_flags = 0;
    Host::cpu_log() = {};
  }

  Expected const &e = GetParam();
  Devices dev{ e };
  Host::Chosen_platform none{ nullptr };
  Platform_arm_imx board{ record_of(e.name) };
};

INSTANTIATE_TEST_SUITE_P(Boards, Imx_platform, ::testing::ValuesIn(Boards),
                         [](::testing::TestParamInfo<Expected> const &i) {
                           return std::string(i.param.name);
                         });

TEST_P(Imx_platform, InitDescribesTheConsoleForTheKernel)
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
  EXPECT_EQ(kuart.base_address, e.uart);
  EXPECT_EQ(kuart_flags, 0x700000u | 0x1 | 0x4);
}

TEST_P(Imx_platform, InitStartsItsUartAsTheConsole)
{
  Host::Console_capture cap(nullptr);
  board.init();
  EXPECT_EQ(dev.uart.trace(), startup_of(e));
  EXPECT_TRUE(dev.wdog.trace().empty());

  // From here on the loader prints through the board's UART.
  ASSERT_NE(uart(), nullptr);
  dev.uart.clear_trace();
  printf("Nq\n");
  cap.flush();
  EXPECT_EQ(transmitted(dev.uart), "Nq\r\n");

  // A second init starts the same UART again.
  Nq::Uart *first = uart();
  dev.uart.clear_trace();
  board.init();
  EXPECT_EQ(uart(), first);
  EXPECT_EQ(dev.uart.trace(), startup_of(e));
}

// The read-modify-write keeps bits 0-7, clears the time-out and enables the watchdog, before
// the firmware is asked; then the CPU stays put.
TEST_P(Imx_platform, RebootArmsTheWatchdogThenAsksTheFirmware)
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
      dev.wdog.set(WCR, c.before);
      dev.wdog.clear_trace();
      size_t resets_before_write = ~size_t(0);
      dev.wdog.script_write(
          WCR, [&](unsigned) { resets_before_write = Host::cpu_log().smc_calls.size(); });

      EXPECT_TRUE(Host::halts([&] { board.reboot(); }));
      EXPECT_EQ(dev.wdog.trace(), (Trace{ R16(WCR, c.before), W16(WCR, c.after) }));
      EXPECT_EQ(resets_before_write, 0u);
      EXPECT_EQ(Host::cpu_log().smc_calls, std::vector<unsigned long>{ Psci_reset });
    }
}

TEST_P(Imx_platform, RebootBeforeInitTouchesNoDevice)
{
  Rec at_zero;
  Host::Mmio_device zero_dev(0, Block_size, at_zero);
  EXPECT_TRUE(Host::halts([&] { board.reboot(); }));
  EXPECT_TRUE(dev.wdog.trace().empty());
  EXPECT_TRUE(dev.uart.trace().empty());
  EXPECT_TRUE(at_zero.trace().empty());
  EXPECT_EQ(Host::cpu_log().smc_calls, std::vector<unsigned long>{ Psci_reset });
}

// Each board object drives its own UART: one built and started after another does not print
// through the first one's.
TEST(Imx_boards, EachBoardDrivesItsOwnUart)
{
  Host::Chosen_platform none{ nullptr };
  Expected const &a = *expected_of("imx6ul"), &b = *expected_of("imx7d");
  ASSERT_NE(a.uart, b.uart);
  Devices dev_a(a), dev_b(b);
  Platform_arm_imx board_a(record_of(a.name)), board_b(record_of(b.name));
  Host::Console_capture cap(nullptr);
  board_a.init();
  board_b.init();
  EXPECT_EQ(dev_a.uart.trace(), startup_of(a));
  EXPECT_EQ(dev_b.uart.trace(), startup_of(b));

  dev_a.uart.clear_trace();
  dev_b.uart.clear_trace();
  printf("b\n");
  cap.flush();
  EXPECT_EQ(transmitted(dev_b.uart), "b\r\n");
  EXPECT_TRUE(dev_a.uart.trace().empty());

  board_a.init();
  printf("a\n");
  cap.flush();
  EXPECT_EQ(transmitted(dev_a.uart), "a\r\n");
  EXPECT_EQ(transmitted(dev_b.uart), "b\r\n");
}

// The build's own board, behind a null entry of the platform table, is chosen and initialised;
// from then on the end of every run reaches its reboot.
TEST(Imx_boards, BoardEntryIsChosenFromThePlatformTable)
{
  Expected const *e = expected_of(Nq_board.name);
  ASSERT_NE(e, nullptr);
  Devices dev(*e);
  kuart = {};
  Host::cpu_log() = {};
  EXPECT_EQ(Platform_arm_imx_inst_p, &Platform_arm_imx_inst);
  EXPECT_EQ(&Platform_arm_imx_inst.board(), &Nq_board);
  Host::link().platforms = { nullptr, Platform_arm_imx_inst_p };
  {
    Host::Chosen_platform none{ nullptr };
    {
      Host::Console_capture cap(nullptr);
      Platform_base::iterate_platforms();
      EXPECT_EQ(dev.uart.trace(), startup_of(*e));
    }
    Host::link().platforms.clear();
    EXPECT_EQ(Platform_base::platform, &Platform_arm_imx_inst);
    EXPECT_EQ(kuart.base_address, e->uart);

    dev.wdog.set(WCR, 0x0030);
    EXPECT_TRUE(Host::halts([] { reboot_arch(); }));
    EXPECT_EQ(dev.wdog.get(WCR), 0x0034u);
    EXPECT_EQ(Host::cpu_log().smc_calls, std::vector<unsigned long>{ Psci_reset });
  }
}

} // namespace
