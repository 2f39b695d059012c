#include <gtest/gtest.h>

#include "host_console.h"
#include "host_cpu.h"
#include "libc_support.h"

TEST(Console, WriteSendsCarriageReturnBeforeNewline)
{
  Host::Capture_uart uart;
  Host::Console_capture cap(&uart);
  EXPECT_EQ(Console::write(1, "a\nb", 3), 3);
  EXPECT_EQ(uart.raw(), "a\r\nb");
  EXPECT_EQ(uart.writes, 4u);
}
