/*
 * Checks that a register block turns offsets, widths and values into exactly the expected device
 * accesses. The mmio tests attach a recorder to an address range, access it through a block built
 * on that base address, then compare the recorder's trace. The template and modify tests call the
 * recorder directly through the block interface, so no address or shift is involved. Each trace
 * comparison covers order, kind, offset, width and value, so an extra, missing or split access
 * fails too.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host_mmio.h"
#include "io_register_block.h"
#include "recording_register_block.h"

using Rec = Host::Recording_register_block;
using Trace = std::vector<Rec::Access>;

TEST(Io_register_block, MmioAddressIsBasePlusShiftedOffset)
{
  struct Case
  {
    unsigned long base;
    unsigned char shift;
    unsigned long reg, addr;
  } const cases[] = {
    { 0x02020000, 0, 0x94, 0x02020094 },
    { 0x02020000, 0, 0, 0x02020000 },
    { 0x02020000, 2, 0x10, 0x02020040 },
    { 0x020bc000, 2, 0x3, 0x020bc00c },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.shift);
      // The shift applies to the offset alone, before the base is added: 0x10 with shift 2 becomes
      // 0x40, giving 0x02020040.
      EXPECT_EQ(Nq::Io_register_block_mmio(c.base, c.shift).addr(c.reg), c.addr);
    }
  // Without a shift, offsets are bytes.
  EXPECT_EQ(Nq::Io_register_block_mmio(0x02020000).addr(0x94), 0x02020094u);
}

// The block at the UART's address is a recorder; the mmio block must reach it with one
// access of the right width at the right offset.
TEST(Io_register_block, MmioAccessReachesTheDeviceOnceWithItsWidth)
{
  Rec dev;
  Host::Mmio_device attached(0x02020000, 0x4000, dev);

  Nq::Io_register_block_mmio uart(0x02020000);
  uart.write32(0x40, 0x41);
  EXPECT_EQ(dev.trace(), (Trace{ { Rec::Write, 0x40, 32, 0x00000041 } }));
  EXPECT_EQ(dev.get(0x40), 0x41u);

  // The trace accumulates, so the earlier write must go before the next comparison. Presetting a
  // register with set() adds no entry of its own.
  dev.clear_trace();
  dev.set(0x94, 0x12345678);
  // Narrow reads at the same offset return the low-order bits: 0x78, then 0x5678, of 0x12345678.
  EXPECT_EQ(uart.read8(0x94), 0x78);
  EXPECT_EQ(uart.read16(0x94), 0x5678);
  EXPECT_EQ(uart.read32(0x94), 0x12345678u);
  uart.write8(0x10, 0xab);
  uart.write16(0x12, 0xcdef);
  EXPECT_EQ(dev.trace(), (Trace{ { Rec::Read, 0x94, 8, 0x78 },
                                 { Rec::Read, 0x94, 16, 0x5678 },
                                 { Rec::Read, 0x94, 32, 0x12345678 },
                                 { Rec::Write, 0x10, 8, 0xab },
                                 { Rec::Write, 0x12, 16, 0xcdef } }));
}

TEST(Io_register_block, MmioShiftSpreadsOffsetsOverTheDevice)
{
  Rec dev;
  Host::Mmio_device attached(0x020bc000, 0x1000, dev);

  Nq::Io_register_block_mmio wide(0x020bc000, 2);
  // The recorder sees offset 0x1 << 2 = 0x4; the shift changes neither the width nor the value.
  wide.write16(0x1, 0x5555);
  wide.write32(0x10, 7);
  EXPECT_EQ(dev.trace(), (Trace{ { Rec::Write, 0x4, 16, 0x5555 }, { Rec::Write, 0x40, 32, 7 } }));
}

TEST(Io_register_block, MmioAccessOutsideEveryDeviceIsCaught)
{
  Rec dev;
  Host::Mmio_device attached(0x02020000, 0x4000, dev);
  // The device covers 0x02020000 to 0x02023fff, so this is the first address past its end.
  EXPECT_THROW(Nq::Io_register_block_mmio(0x02024000).read32(0), Host::Bad_mmio);
  EXPECT_TRUE(dev.trace().empty());
}

TEST(Io_register_block, TemplatesPickTheAccessOfTheirWidth)
{
  Rec dev;
  // Reads and writes both go through a const reference, so the templates must stay const members.
  Nq::Io_register_block const &regs = dev;
  dev.set(0x8, 0xa1b2c3d4);
  EXPECT_EQ(regs.read<unsigned char>(0x8), 0xd4);
  EXPECT_EQ(regs.read<unsigned short>(0x8), 0xc3d4);
  EXPECT_EQ(regs.read<unsigned int>(0x8), 0xa1b2c3d4u);
  regs.write<unsigned char>(0x0, 0x11);
  regs.write<unsigned short>(0x2, 0x2222);
  regs.write<unsigned int>(0x4, 0x33333333);
  EXPECT_EQ(dev.trace(), (Trace{ { Rec::Read, 0x8, 8, 0xd4 },
                                 { Rec::Read, 0x8, 16, 0xc3d4 },
                                 { Rec::Read, 0x8, 32, 0xa1b2c3d4 },
                                 { Rec::Write, 0x0, 8, 0x11 },
                                 { Rec::Write, 0x2, 16, 0x2222 },
                                 { Rec::Write, 0x4, 32, 0x33333333 } }));
}

TEST(Io_register_block, ModifyReadsOnceThenWritesOnceWithTheSameWidth)
{
  struct Case
  {
    unsigned short before, after;
  } const cases[] = {
    { 0xab31, 0x0035 }, // clears the high byte, adds bit 2
    { 0xff30, 0x0034 },
    { 0x0004, 0x0004 }, // nothing to change: still one read and one write
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.before);
      // A new recorder for each case starts with an empty trace.
      Rec dev;
      Nq::Io_register_block const &regs = dev;
      dev.set(0, c.before);
      // The second argument holds the bits to clear, the third those to set afterwards: 0xab31
      // becomes 0x0031, then 0x0035.
      EXPECT_EQ(regs.modify<unsigned short>(0, 0xff00, 0x0004), c.after);
      EXPECT_EQ(dev.get(0), c.after);
      EXPECT_EQ(dev.trace(),
                (Trace{ { Rec::Read, 0, 16, c.before }, { Rec::Write, 0, 16, c.after } }));
    }
}
