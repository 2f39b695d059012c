#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_mmio.h"
#include "imx_manual.h"
#include "poll_timeout_counter.h"
#include "recording_register_block.h"
#include "uart_imx.h"

using Host::R;
using Host::W;
using Rec = Host::Recording_register_block;
using Trace = std::vector<Rec::Access>;

namespace {

using namespace Imx_manual;

// The status bits by their short names.
enum : unsigned int
{
  TRDY = USR1_TRDY,
  AWAKE = USR1_AWAKE,
  RDR = USR2_RDR,
  TXDC = USR2_TXDC,
};

// Reads of one status register before a blocking write stops waiting: 3000000 and the one poll
// more that the Poll_timeout_counter cases below expect.
constexpr unsigned long Max_polls = 3000001;

// A UART that came up on a register file where the transmitter is ready and idle and
// nothing was received; each case breaks one thing.
struct Started
{
  Started()
  {
    // The status is in place before startup, and the trace is emptied last, so a case sees the
    // accesses of its own calls and not the seven writes of startup.
    regs.set(USR1, TRDY);
    regs.set(USR2, USR2_IDLE);
    EXPECT_TRUE(uart.startup(&regs));
    regs.clear_trace();
  }

  Rec regs;
  Nq::Uart_imx6 uart;
};

// The order is part of the expectation: both dividers, UBIR first, then the same five writes as
// control_writes. Between families only the dividers differ.
Trace startup_writes(unsigned ubir, unsigned ubmr)
{
  return { W(UBIR, ubir),   W(UBMR, ubmr),   W(UCR1, 0x0001), W(UCR2, 0x4027),
           W(UCR3, 0x0004), W(UCR4, 0x8000), W(UFCR, 0x2201) };
}

Trace const control_writes{ W(UCR1, 0x0001), W(UCR2, 0x4027), W(UCR3, 0x0004), W(UCR4, 0x8000),
                            W(UFCR, 0x2201) };

} // namespace

TEST(Uart_imx, StartupProgramsTheFamilyDividersThenTheLine)
{
  using T = Nq::Uart_imx::platform_type;
  struct Case
  {
    T type;
    Trace writes;
  } const cases[] = {
    { Nq::Uart_imx::Type_imx21, startup_writes(836, 9999) },
    { Nq::Uart_imx::Type_imx35, startup_writes(15, 434) },
    { Nq::Uart_imx::Type_imx51, startup_writes(15, 288) },
    { Nq::Uart_imx::Type_imx6, startup_writes(15, 347) },
    { Nq::Uart_imx::Type_imx7, startup_writes(15, 104) },
    { Nq::Uart_imx::Type_imx8, startup_writes(15, 108) },
    // No known family: the dividers stay as they are.
    { static_cast<T>(6), control_writes },
    { static_cast<T>(0xffffffff), control_writes },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.type);
      Rec regs;
      Nq::Uart_imx uart(c.type);
      EXPECT_TRUE(uart.startup(&regs));
      EXPECT_EQ(regs.trace(), c.writes);
      EXPECT_EQ(uart.mode(), 0xffffffffu);
      EXPECT_EQ(uart.rate(), 0xffffffffu);
    }
}

TEST(Uart_imx, Imx6DefaultsToItsFamily)
{
  Rec regs;
  Nq::Uart_imx6 uart;
  EXPECT_TRUE(uart.startup(&regs));
  EXPECT_EQ(regs.trace(), startup_writes(15, 347));
}

// Each case scripts the status registers on top of the ready, idle file.
TEST(Uart_imx, WriteTraffic)
{
  struct Case
  {
    const char *name;
    std::string bytes;
    bool blocking;
    void (*script)(Rec &);
    Trace traffic;
    int sent;
  } const cases[] = {
    { "BlockingNewline",
      "\n",
      true,
      [](Rec &) {},
      { R(USR1, TRDY), W(UTXD, 0x0000000a), R(USR2, USR2_IDLE) },
      1 },
    { "ByteAbove0x7fIsNotSignExtended",
      "\xe9",
      true,
      [](Rec &) {},
      { R(USR1, TRDY), W(UTXD, 0x000000e9), R(USR2, USR2_IDLE) },
      1 },
    { "BlockingCountZeroStillWaitsForTheLine", "", true, [](Rec &) {}, { R(USR2, USR2_IDLE) }, 0 },
    { "BlockingWaitsUntilReady",
      "a",
      true,
      [](Rec &r) {
        // nth counts from 0: reads 0 to 3 find USR1 at 0 and the fifth finds TRDY, hence the count
        // of 4 in the trace.
        r.script_read(USR1, [](unsigned long nth) { return nth < 4 ? 0u : TRDY; });
        r.script_read(USR2, [](unsigned long nth) { return nth < 2 ? 0x4000u : 0x4008u; });
      },
      { R(USR1, 0, 4), R(USR1, TRDY), W(UTXD, 'a'), R(USR2, 0x4000, 2), R(USR2, 0x4008) },
      1 },
    { "BlockingGivesUpOnADeadTransmitter",
      "ab",
      true,
      [](Rec &r) {
        // Neither register ever changes. Each byte is still written once its polls are used up and
        // counts as sent, so the result is 2 after 3 * 3000001 reads.
        r.set(USR1, 0);
        r.set(USR2, 0x4000);
      },
      { R(USR1, 0, Max_polls), W(UTXD, 'a'), R(USR1, 0, Max_polls), W(UTXD, 'b'),
        R(USR2, 0x4000, Max_polls) },
      2 },
    { "NonBlockingStopsAtABusyTransmitter",
      "abc",
      false,
      [](Rec &r) {
        // Ready until the first byte is written, busy from then on. A non-blocking write reads
        // USR1 twice for a byte it sends, once when it stops, and does not wait on USR2
        // afterwards.
        r.script_read(USR1, [&r](unsigned long) { return r.writes(UTXD) ? 0u : TRDY; });
      },
      { R(USR1, TRDY, 2), W(UTXD, 'a'), R(USR1, 0) },
      1 },
    { "NonBlockingSendsAllWhileReady",
      "ab",
      false,
      [](Rec &) {},
      { R(USR1, TRDY, 2), W(UTXD, 'a'), R(USR1, TRDY, 2), W(UTXD, 'b') },
      2 },
    { "NonBlockingSendsNothingWhenBusy",
      "ab",
      false,
      [](Rec &r) { r.set(USR1, 0); },
      { R(USR1, 0) },
      0 },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      Started s;
      c.script(s.regs);
      EXPECT_EQ(s.uart.write(c.bytes.data(), c.bytes.size(), c.blocking), c.sent);
      EXPECT_EQ(s.regs.trace(), c.traffic);
    }
}

// The console's write: each byte exactly as a blocking write of it alone would send it, and
// nothing at all for no bytes. The same traffic from the generic driver on its block, and from
// the board's driver on its own memory-mapped block and, started on another, on that one.
TEST(Uart_imx, BytewiseWriteIsABlockingWriteOfEachByte)
{
  struct Case
  {
    const char *name;
    std::string bytes;
    void (*script)(Rec &);
    Trace traffic;
  } const cases[] = {
    { "ReadyAndIdle",
      "a\n\xe9",
      [](Rec &) {},
      { R(USR1, TRDY), W(UTXD, 'a'), R(USR2, USR2_IDLE), R(USR1, TRDY), W(UTXD, 0x0000000a),
        R(USR2, USR2_IDLE), R(USR1, TRDY), W(UTXD, 0x000000e9), R(USR2, USR2_IDLE) } },
    { "NoBytesNoWait", "", [](Rec &) {}, {} },
    { "EachByteWaitsForRoomAndForTheLine",
      "ab",
      [](Rec &r) {
        r.script_read(USR1, [](unsigned long nth) { return nth < 3 ? 0u : TRDY; });
        r.script_read(USR2, [](unsigned long nth) { return nth % 3 < 2 ? 0x4000u : 0x4008u; });
      },
      { R(USR1, 0, 3), R(USR1, TRDY), W(UTXD, 'a'), R(USR2, 0x4000, 2), R(USR2, 0x4008),
        R(USR1, TRDY), W(UTXD, 'b'), R(USR2, 0x4000, 2), R(USR2, 0x4008) } },
    { "DeadTransmitterCostsBothBudgetsPerByte",
      "ab",
      [](Rec &r) {
        r.set(USR1, 0);
        r.set(USR2, 0x4000);
      },
      { R(USR1, 0, Max_polls), W(UTXD, 'a'), R(USR2, 0x4000, Max_polls), R(USR1, 0, Max_polls),
        W(UTXD, 'b'), R(USR2, 0x4000, Max_polls) } },
  };
  enum Driver
  {
    Generic,
    Board_own_block,
    Board_other_block
  };
  for (Case const &c : cases)
    for (Driver d : { Generic, Board_own_block, Board_other_block })
      {
        SCOPED_TRACE(testing::Message() << c.name << ", driver " << d);
        // At the board driver's address: its block, or, when it was started on another, a
        // device it must leave alone.
        Rec regs, elsewhere;
        Host::Mmio_device attached(0x02020000, Block_size,
                                   d == Board_other_block ? elsewhere : regs);
        regs.set(USR1, TRDY);
        regs.set(USR2, USR2_IDLE);
        Nq::Uart_imx6 generic;
        Nq::Uart_imx_mmio board(Nq::Uart_imx::Type_imx6, 0x02020000);
        Nq::Uart const *uart = &board;
        if (d == Generic)
          {
            generic.startup(&regs);
            uart = &generic;
          }
        else if (d == Board_own_block)
          board.startup();
        else
          board.startup(&regs);
        regs.clear_trace();
        c.script(regs);
        uart->write_bytewise(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(regs.trace(), c.traffic);
        EXPECT_TRUE(elsewhere.trace().empty());
      }
}

// Started on its own block, the board's driver brings the UART up at the block's address.
TEST(Uart_imx, BoardDriverStartsOnItsOwnBlock)
{
  Rec regs;
  Host::Mmio_device attached(0x30860000, Block_size, regs);
  Nq::Uart_imx_mmio uart(Nq::Uart_imx::Type_imx7, 0x30860000);
  EXPECT_TRUE(uart.startup());
  EXPECT_EQ(regs.trace(), startup_writes(15, 104));
}

TEST(Uart_imx, GetCharTraffic)
{
  struct Case
  {
    const char *name;
    bool blocking;
    void (*script)(Rec &);
    Trace traffic;
    int result;
  } const cases[] = {
    { "NothingReceived", false, [](Rec &) {}, { R(USR2, USR2_IDLE) }, -1 },
    { "StatusBitsOfUrxdAreDropped",
      false,
      [](Rec &r) {
        r.set(USR2, USR2_IDLE | RDR);
        r.set(URXD, 0x00008041);
      },
      { R(USR2, USR2_IDLE | RDR), R(URXD, 0x00008041) },
      0x41 },
    { "HighByteIsNotNegative",
      false,
      [](Rec &r) {
        // 0x80e9 must give 0xe9, that is 233. Sign extension would make it -23, and a received
        // 0xff would then look like the -1 for nothing received.
        r.set(USR2, RDR);
        r.set(URXD, 0x000080e9);
      },
      { R(USR2, RDR), R(URXD, 0x000080e9) },
      0xe9 },
    { "BlockingWaitsForAByte",
      true,
      [](Rec &r) {
        r.script_read(USR2,
                      [](unsigned long nth) { return nth < 5 ? USR2_IDLE : USR2_IDLE | RDR; });
        r.set(URXD, 0x8078);
      },
      { R(USR2, USR2_IDLE, 5), R(USR2, USR2_IDLE | RDR), R(URXD, 0x8078) },
      'x' },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      Started s;
      c.script(s.regs);
      EXPECT_EQ(s.uart.get_char(c.blocking), c.result);
      EXPECT_EQ(s.regs.trace(), c.traffic);
    }
}

// get_char asks char_avail through the table of virtual operations.
TEST(Uart_imx, GetCharHonoursADerivedCharAvail)
{
  struct Always_ready : Nq::Uart_imx6
  {
    // USR2 is not set up in this test, so the byte comes through on the word of this override; the
    // lone URXD read shows that USR2 was not asked.
    int char_avail() const override { return 1; }
  };
  Rec regs;
  Always_ready uart;
  uart.startup(&regs);
  regs.clear_trace();
  regs.set(URXD, 0x8031);
  EXPECT_EQ(uart.get_char(false), '1');
  EXPECT_EQ(regs.trace(), (Trace{ R(URXD, 0x8031) }));
}

TEST(Uart_imx, StatusQueries)
{
  Started s;
  // tx_avail hands back the masked TRDY bit itself, 0x2000, whereas char_avail answers 0 or 1.
  EXPECT_EQ(s.uart.tx_avail(), 0x2000);
  EXPECT_EQ(s.uart.char_avail(), 0);
  s.regs.set(USR1, 0xffffffff & ~TRDY);
  s.regs.set(USR2, 0x4029);
  EXPECT_EQ(s.uart.tx_avail(), 0);
  EXPECT_EQ(s.uart.char_avail(), 1);
  EXPECT_EQ(s.regs.trace(),
            (Trace{ R(USR1, TRDY), R(USR2, USR2_IDLE), R(USR1, 0xffffdfff), R(USR2, 0x4029) }));
}

// With 0x2010 in USR1 the acknowledge writes AWAKE, 0x10, and not the value it read, which would
// carry 0x2000 along. Without AWAKE there is no write.
TEST(Uart_imx, IrqAckClearsOnlyAwake)
{
  struct Case
  {
    unsigned int usr1;
    Trace traffic;
  } const cases[] = {
    { 0x2010, { R(USR1, 0x2010), W(USR1, AWAKE) } },
    { 0x2000, { R(USR1, 0x2000) } },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.usr1);
      Started s;
      s.regs.set(USR1, c.usr1);
      s.uart.irq_ack();
      EXPECT_EQ(s.regs.trace(), c.traffic);
    }
}

// The family is the same as that of Uart_imx6, yet there is no access, not even a read: the
// acknowledge depends on the class, not on the type passed in.
TEST(Uart_imx, IrqAckOfTheGenericDriverTouchesNothing)
{
  Rec regs;
  Nq::Uart_imx uart(Nq::Uart_imx::Type_imx6);
  uart.startup(&regs);
  regs.clear_trace();
  regs.set(USR1, 0x2010);
  uart.irq_ack();
  EXPECT_TRUE(regs.trace().empty());
}

TEST(Uart_imx, EnableRxIrqSetsAndClearsOnlyItsBits)
{
  Started s;
  EXPECT_TRUE(s.uart.enable_rx_irq(true));
  EXPECT_EQ(s.regs.trace(),
            (Trace{ R(UCR2, 0x4027), W(UCR2, 0x4427), R(UCR4, 0x8000), W(UCR4, 0x8001) }));

  s.regs.clear_trace();
  // Disabling clears bit 0 of UCR4 and does not access UCR2, which keeps the 0x0400 from the
  // enabling.
  EXPECT_TRUE(s.uart.enable_rx_irq(false));
  EXPECT_EQ(s.regs.trace(), (Trace{ R(UCR4, 0x8001), W(UCR4, 0x8000) }));
  EXPECT_EQ(s.regs.get(UCR2), 0x4427u);
}

TEST(Uart_imx, ChangeModeTouchesNothing)
{
  Started s;
  EXPECT_TRUE(s.uart.change_mode(3, 9600));
  EXPECT_TRUE(s.regs.trace().empty());
  EXPECT_EQ(s.uart.mode(), 0xffffffffu);
  EXPECT_EQ(s.uart.rate(), 0xffffffffu);
}

TEST(Uart_imx, ShutdownSwitchesTheUartOff)
{
  Started s;
  // One write of 0 without a read before it, so all UCR1 bits go, also the 0x0001 that startup
  // wrote.
  s.uart.shutdown();
  EXPECT_EQ(s.regs.trace(), (Trace{ W(UCR1, 0) }));
}

// Polls until the condition holds or counter_val + 1 polls found it unmet.
TEST(Poll_timeout_counter, AllowsCounterValPlusOnePolls)
{
  struct Case
  {
    unsigned counter_val;
    unsigned ready_at; // the poll (from 1) at which the condition holds; 0: never
    unsigned polls;
    bool timed_out;
  } const cases[] = {
    { 3, 0, 4, true }, { 3, 1, 1, false }, { 3, 4, 4, false }, // met on the last poll allowed
    { 0, 0, 1, true }, { 0, 1, 1, false },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.counter_val << " ready at " << c.ready_at);
      Nq::Poll_timeout_counter i(c.counter_val);
      unsigned polls = 0;
      // test is told whether the condition is still unmet and returns true while polling should go
      // on. With counter_val 3, polls 1 to 3 return true; poll 4 ends the loop either way, and
      // timed_out tells whether it was met (ready_at 4) or the budget ran out (ready_at 0).
      while (i.test(++polls != c.ready_at))
        ;
      EXPECT_EQ(polls, c.polls);
      EXPECT_EQ(i.timed_out(), c.timed_out);
    }
}

TEST(Poll_timeout_counter, SetStartsAFreshBudget)
{
  Nq::Poll_timeout_counter i(0);
  EXPECT_FALSE(i.test(true));
  EXPECT_TRUE(i.timed_out());
  // set clears the timeout as well as refilling the count: a value of 1 allows two polls, true and
  // then false.
  i.set(1);
  EXPECT_FALSE(i.timed_out());
  EXPECT_TRUE(i.test(true));
  EXPECT_FALSE(i.test(true));
  EXPECT_TRUE(i.timed_out());
}
