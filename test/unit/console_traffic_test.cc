// The judge of the console's register traffic: what a sound console does passes, and each way
// of breaking the driver's per-byte sequence is caught.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_traffic.h"
#include "imx_manual.h"
#include "recording_register_block.h"

namespace {

using namespace Imx_manual;
using Host::R;
using Host::W;
using Trace = std::vector<Host::Recording_register_block::Access>;

constexpr unsigned long Max_polls = 3000001;

TEST(Console_traffic, SoundTrafficGivesTheBytesAndTheKeys)
{
  struct Case
  {
    char const *name;
    Trace trace;
    std::string sent, keys;
  } const cases[] = {
    { "ReadyAndIdle",
      { R(USR1, 0x2000), W(UTXD, 'a'), R(USR2, 0x4028), R(USR1, 0x2000), W(UTXD, 'b'),
        R(USR2, 0x4028) },
      "ab",
      "" },
    { "WaitsThatPollAWhile",
      { R(USR1, 0, 7), R(USR1, 0x2000), W(UTXD, 0xe9), R(USR2, 0x4000, 900), R(USR2, 0x4028) },
      "\xe9",
      "" },
    { "DeadTransmitterSpendsEachBudget",
      { R(USR1, 0, Max_polls), W(UTXD, 'a'), R(USR2, 0, Max_polls) },
      "a",
      "" },
    // The wait's last read and the key polls behind it read alike: one run in the trace.
    { "KeyPollsBehindTheLastByte",
      { R(USR1, 0x2000), W(UTXD, '\n'), R(USR2, 0x4028, 50), R(USR2, 0x4029), R(URXD, 0x8078) },
      "\n",
      "x" },
    { "NothingAtAll", {}, "", "" },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      Host::Console_traffic const t = Host::judge_console_traffic(c.trace);
      EXPECT_EQ(t.fault, "");
      EXPECT_EQ(t.sent, c.sent);
      EXPECT_EQ(t.keys, c.keys);
    }
}

TEST(Console_traffic, EachBreakOfTheByteSequenceIsAFault)
{
  struct Case
  {
    char const *name;
    Trace trace;
  } const cases[] = {
    { "ByteWithoutTheWaitForRoom", { W(UTXD, 'a'), R(USR2, 0x4028) } },
    { "ByteBeforeTheTransmitterIsReady", { R(USR1, 0, 3), W(UTXD, 'a'), R(USR2, 0x4028) } },
    { "NextByteBeforeTheLineIsDone",
      { R(USR1, 0x2000), W(UTXD, 'a'), R(USR1, 0x2000), W(UTXD, 'b'), R(USR2, 0x4028) } },
    { "WaitForTheLineStopsEarly",
      { R(USR1, 0x2000), W(UTXD, 'a'), R(USR2, 0x4000, 5), R(USR1, 0x2000) } },
    { "WaitForRoomPastItsBudget", { R(USR1, 0, Max_polls + 1), W(UTXD, 'a'), R(USR2, 0x4028) } },
    { "TwoBytesInOneWait", { R(USR1, 0x2000), W(UTXD, 'a'), W(UTXD, 'b'), R(USR2, 0x4028) } },
    { "WordToUtxd", { R(USR1, 0x2000), W(UTXD, 0x141), R(USR2, 0x4028) } },
    { "NarrowRead", { { Host::Recording_register_block::Read, USR1, 16, 0x2000 } } },
    { "OtherRegister", { R(USR1, 0x2000), W(UTXD, 'a'), R(USR2, 0x4028), W(UCR1, 0) } },
    { "KeyReadWithoutRdr", { R(USR2, 0x4028), R(URXD, 0x8078) } },
    { "RdrWithoutTheKeyRead", { R(USR2, 0x4029), R(USR1, 0x2000) } },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      EXPECT_NE(Host::judge_console_traffic(c.trace).fault, "");
    }
}

} // namespace
