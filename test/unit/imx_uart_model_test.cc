// The board's UART model on its own: the transmit FIFO fills to 32 bytes, drains one byte per
// ten bit times at 115200 baud, loses what comes while it is full, and shows it in TRDY, TXFE,
// TXDC and UTS as the reference manual describes; the receiver hands out queued keys.

#include <gtest/gtest.h>

#include <string>

#include "host_console.h"
#include "imx_manual.h"
#include "imx_uart_model.h"

namespace {

using namespace Imx_manual;
using Host::Imx_uart_model;

// One byte of 8N1 at 115200 baud: 10 bits of 1/115200 s, 86805.6 ns.
constexpr unsigned long long byte_ns(unsigned long long bytes)
{
  return bytes * 10 * 1000000000ULL / 115200;
}

// The UART as the driver leaves it: enabled, transmitter on, trigger level `ufcr` gives.
void start(Imx_uart_model &m, unsigned ufcr = 0x2201)
{
  m.write32(UCR1, 0x0001);
  m.write32(UCR2, 0x4027);
  m.write32(UFCR, ufcr);
}

void send(Imx_uart_model &m, std::string const &bytes)
{
  for (char c : bytes)
    m.write32(UTXD, static_cast<unsigned char>(c));
}

std::string letters(unsigned n)
{
  std::string s;
  for (unsigned i = 0; i < n; ++i)
    s += static_cast<char>('A' + i % 26);
  return s;
}

} // namespace

TEST(Imx_uart_model, FifoFillsToThirtyTwoBytesAndLosesWhatComesThen)
{
  Imx_uart_model m;
  start(m);
  send(m, letters(40));
  // One byte in the shift register, 32 in the FIFO, 7 lost.
  EXPECT_EQ(m.fifo_level(), 32u);
  EXPECT_EQ(m.lost(), 7u);
  EXPECT_EQ(m.read32(UTS), UTS_TXFULL);
  EXPECT_EQ(m.read32(USR1), 0u);
  EXPECT_EQ(m.read32(USR2), 0u);
  EXPECT_EQ(m.sent(), "");

  m.drain();
  EXPECT_EQ(m.sent(), letters(33));
  EXPECT_EQ(m.lost(), 7u);
  EXPECT_EQ(m.read32(UTS), UTS_TXEMPTY);
  EXPECT_EQ(m.read32(USR2), USR2_TXFE | USR2_TXDC);
  EXPECT_EQ(m.first_write_ns(), 0u);
  EXPECT_EQ(m.emptied_ns(), byte_ns(33)) << "back to back, one byte per ten bit times";
}

TEST(Imx_uart_model, LineDrainsOneByteEveryTenBitTimes)
{
  struct Case
  {
    unsigned long long after_ns;
    unsigned sent;
  } const cases[] = {
    { 86805, 0 }, { 86806, 1 }, { 173611, 1 }, { 173612, 2 }, { byte_ns(5) + 1, 5 },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.after_ns);
      Imx_uart_model m;
      start(m);
      send(m, "hello");
      m.wait(c.after_ns);
      EXPECT_EQ(m.sent(), std::string("hello").substr(0, c.sent));
      EXPECT_EQ(m.fifo_level(), c.sent < 5 ? 4 - c.sent : 0);
    }
}

TEST(Imx_uart_model, TrdyWhileTheFifoHoldsFewerBytesThanTheTriggerLevel)
{
  struct Case
  {
    char const *name;
    unsigned ufcr; // 0: the value after reset, trigger level 2
    unsigned written;
    bool trdy;
  } const cases[] = {
    { "reset, FIFO empty", 0, 1, true },          { "reset, 1 queued", 0, 2, true },
    { "reset, 2 queued", 0, 3, false },           { "level 8, 7 queued", 0x2201, 8, true },
    { "level 8, 8 queued", 0x2201, 9, false },    { "level 32, 31 queued", 0x8001, 32, true },
    { "level 32, 32 queued", 0x8001, 33, false },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      Imx_uart_model m;
      m.write32(UCR1, 0x0001);
      m.write32(UCR2, 0x4027);
      if (c.ufcr)
        m.write32(UFCR, c.ufcr);
      send(m, letters(c.written));
      EXPECT_EQ(m.read32(USR1), c.trdy ? USR1_TRDY : 0u);
      if (!c.trdy)
        {
          // One byte out: one place free below the level.
          m.wait(byte_ns(1));
          EXPECT_EQ(m.read32(USR1), USR1_TRDY);
        }
    }
}

TEST(Imx_uart_model, TxdcOnceTheLastBitHasLeft)
{
  Imx_uart_model m;
  start(m);
  send(m, "x");
  // Each read costs 100 ns: the stop bit ends during the 869th.
  unsigned long busy = 0;
  unsigned int s;
  while (!((s = m.read32(USR2)) & USR2_TXDC) && busy < 100000)
    {
      EXPECT_EQ(s, USR2_TXFE) << "the byte left the FIFO for the shift register";
      EXPECT_EQ(m.sent(), "");
      ++busy;
    }
  EXPECT_EQ(busy, byte_ns(1) / 100);
  EXPECT_EQ(m.sent(), "x");
  EXPECT_EQ(m.emptied_ns(), byte_ns(1));
}

TEST(Imx_uart_model, WriterThatPollsKeepsEveryByteOneThatDoesNotLosesThem)
{
  struct Case
  {
    bool polls;
    unsigned sent, lost;
  } const cases[] = { { true, 100, 0 }, { false, 33, 67 } };
  std::string const text = letters(100);
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.polls);
      Imx_uart_model m;
      start(m);
      for (char ch : text)
        {
          while (c.polls && !(m.read32(USR1) & USR1_TRDY))
            ;
          m.write32(UTXD, static_cast<unsigned char>(ch));
        }
      m.drain();
      EXPECT_EQ(m.sent(), text.substr(0, c.sent));
      EXPECT_EQ(m.lost(), c.lost);
      EXPECT_GE(m.emptied_ns() - m.first_write_ns(), byte_ns(c.sent));
      EXPECT_LT(m.emptied_ns() - m.first_write_ns(), byte_ns(c.sent) + 1000);
    }
}

TEST(Imx_uart_model, LineRunsOnlyWithTheUartAndItsTransmitterOn)
{
  // UCR1 UARTEN 0x1, UCR2 TXEN 0x4: with one of them off the FIFO holds what was written.
  struct Case
  {
    char const *what;
    unsigned ucr1, ucr2;
  } const cases[] = {
    { "transmitter off", 0x0001, 0x4023 },
    { "UART off", 0x0000, 0x4027 },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      Imx_uart_model m;
      send(m, "ab");
      m.write32(UCR1, c.ucr1);
      m.write32(UCR2, c.ucr2);
      m.wait(byte_ns(4));
      EXPECT_EQ(m.sent(), "");
      EXPECT_EQ(m.fifo_level(), 2u);
      EXPECT_EQ(m.read32(USR2), 0u);

      start(m);
      m.wait(byte_ns(2) + 1);
      EXPECT_EQ(m.sent(), "ab");
      EXPECT_EQ(m.read32(USR2), USR2_TXFE | USR2_TXDC);
    }
}

TEST(Imx_uart_model, ResetCutsWhatTheLineHasNotSent)
{
  Imx_uart_model m;
  start(m);
  send(m, "hello");
  m.wait(byte_ns(2) + byte_ns(1) / 2); // "he" sent, the 'l' half out
  m.reset();
  EXPECT_EQ(m.sent(), "he");
  EXPECT_EQ(m.cut(), 3u);
  EXPECT_EQ(m.fifo_level(), 0u);
  m.drain();
  m.wait(byte_ns(4));
  EXPECT_EQ(m.sent(), "he");

  // Reset values: the UART off until it is started again.
  send(m, "x");
  m.wait(byte_ns(2));
  EXPECT_EQ(m.sent(), "he");
  start(m);
  m.wait(byte_ns(1) + 1);
  EXPECT_EQ(m.sent(), "hex");
}

TEST(Imx_uart_model, ReceiverHandsOutQueuedKeysThenGivesUpOnAWait)
{
  Imx_uart_model m;
  start(m);
  m.keys = "ab";
  m.key_wait_polls = 3;
  EXPECT_EQ(m.read32(USR2), USR2_RDR | USR2_TXFE | USR2_TXDC);
  EXPECT_EQ(m.read32(URXD), 0x8061u);
  EXPECT_EQ(m.read32(URXD), 0x8062u);
  EXPECT_EQ(m.read32(USR2), USR2_TXFE | USR2_TXDC);
  EXPECT_EQ(m.read32(URXD), 0u) << "nothing received";

  // Polls while the transmitter sends do not count; an access elsewhere starts the count anew.
  send(m, "z");
  for (int i = 0; i < 10; ++i)
    m.read32(USR2);
  m.wait(byte_ns(1));
  m.read32(USR2);
  m.read32(USR2);
  m.read32(USR1);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(m.read32(USR2), USR2_TXFE | USR2_TXDC);
  EXPECT_THROW(m.read32(USR2), Host::Waits_for_key);
}
