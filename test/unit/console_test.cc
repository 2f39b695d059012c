#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "board.h"
#include "console_text.h"
#include "formatted.h"
#include "host_console.h"
#include "host_cpu.h"
#include "libc_support.h"
#include "platform.h"

namespace {

// Starts with its own newline, so a message that already ends its line is followed by a blank one.
std::string const Termination = "\n\033[1mKey press reboots...\033[m\nRebooting.\n\n";

class Console_test : public ::testing::Test
{
protected:
  // Must stay declared before the capture, which takes its address: members are destroyed in
  // reverse order, so the capture ends while the UART still exists.
  Host::Capture_uart uart;
  Host::Console_capture capture{ &uart };

  std::string output()
  {
    capture.flush();
    return uart.text();
  }
};

TEST_F(Console_test, NewlineGoesOutAsCarriageReturnAndNewline)
{
  // Three bytes go in and four come out (a, CR, LF, b), yet the result counts only the caller's
  // bytes.
  EXPECT_EQ(Console::write(1, "a\nb", 3), 3);
  EXPECT_EQ(uart.raw(), "a\r\nb");
  EXPECT_EQ(uart.writes, 4u) << "one UART write per byte";
}

// Every newline wherever it lies, and nothing around it lost or doubled.
TEST(Console, EveryNewlineGetsItsCarriageReturn)
{
  struct Case
  {
    std::string in, out;
  } const cases[] = {
    { "\n", "\r\n" }, { "\n\nx", "\r\n\r\nx" }, { "ab\n", "ab\r\n" },           { "abc", "abc" },
    { "", "" },       { "\r\n", "\r\r\n" },     { "a\nbc\nd", "a\r\nbc\r\nd" },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.in);
      Host::Capture_uart uart;
      Host::Console_capture capture(&uart);
      EXPECT_EQ(Console::write(2, c.in.data(), c.in.size()), ssize_t(c.in.size()));
      EXPECT_EQ(uart.raw(), c.out);
      EXPECT_EQ(uart.writes, c.out.size()) << "one UART write per byte";
    }
}

TEST_F(Console_test, StandardErrorBehavesLikeStandardOutput)
{
  EXPECT_EQ(Console::write(2, "x\n", 2), 2);
  EXPECT_EQ(uart.raw(), "x\r\n");
}

TEST_F(Console_test, OtherDescriptorFailsWithBadDescriptor)
{
  // Cleared so that an EBADF left by earlier code cannot satisfy the check.
  errno = 0;
  EXPECT_EQ(Console::write(0, "z", 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(uart.raw(), "");
}

TEST(Console, WithoutConsoleEveryWriteSucceedsAndNoKeyIsRead)
{
  Host::Console_capture capture(nullptr);
  // Descriptor 0 is refused when a console exists, but without one it succeeds too.
  EXPECT_EQ(Console::write(0, "z", 1), 1);
  EXPECT_EQ(Console::write(1, "abc", 3), 3);
  EXPECT_EQ(Console::getchar(), -1);
}

// A UART on which the key arrives after a number of empty polls.
class Late_key_uart : public Host::Capture_uart
{
public:
  int get_char(bool blocking) const override
  {
    EXPECT_FALSE(blocking);
    ++polls;
    // Polls 1 to 5 return -1 and the sixth returns the key, hence the count of 6 in the test.
    return polls > 5 ? 'k' : -1;
  }
  mutable int polls = 0;
};

TEST(Console, GetcharPollsUntilAKeyArrives)
{
  Late_key_uart uart;
  Host::Console_capture capture(&uart);
  EXPECT_EQ(Console::getchar(), 'k');
  EXPECT_EQ(uart.polls, 6);
}

TEST(Console, GetcharReturnsTheByteUnsigned)
{
  Host::Capture_uart uart;
  // As a signed char this byte would be -23; returning 233 keeps key bytes distinct from the -1
  // for no key.
  uart.keys = "\xe9";
  Host::Console_capture capture(&uart);
  EXPECT_EQ(Console::getchar(), 0xe9);
}

TEST(Console, LseekIsAStub)
{
  EXPECT_EQ(Console::lseek(1, 100, 0), 0);
  EXPECT_EQ(Console::lseek(-1, -5, 2), 0);
}

TEST_F(Console_test, StandardOutputIsSentLineByLine)
{
  printf("no line end");
  EXPECT_EQ(uart.raw(), "");
  printf(", now one\n");
  EXPECT_EQ(uart.raw(), "no line end, now one\r\n");
}

TEST_F(Console_test, FullLineBufferIsSentWithoutNewline)
{
  // Longer than the 256-byte buffer: the first 256 bytes leave when it fills, and the other 44
  // wait for the flush in output().
  std::string line(300, 'a');
  printf("%s", line.c_str());
  EXPECT_EQ(uart.raw(), std::string(256, 'a'));
  EXPECT_EQ(output(), line);
}

TEST_F(Console_test, StandardErrorIsUnbuffered)
{
  printf("buffered ");
  fputc('e', stderr);
  EXPECT_EQ(uart.raw(), "e");
  fprintf(stderr, "rr\n");
  EXPECT_EQ(output(), "err\nbuffered ");
}

TEST_F(Console_test, PanicPrintsTheMessageWaitsForAKeyAndReboots)
{
  uart.endless_keys = false;
  uart.keys = "x";
  EXPECT_TRUE(Host::halts([] { panic("Bogus '-modaddr 0x%lx' parameter\n", 0x7fffffffUL); }));
  EXPECT_EQ(output(), "Bogus '-modaddr 0x7fffffff' parameter\n\n" + Termination);
  EXPECT_EQ(uart.keys, "") << "the key was consumed";
}

TEST_F(Console_test, FailedAssertionReportsAndPanics)
{
  EXPECT_TRUE(Host::halts(
      [] { __assert("size > 0", "pkg/bootstrap/server/src/region", 42, "static Region f()"); }));
  EXPECT_EQ(output(), "pkg/bootstrap/server/src/region:42: static Region f(): Assertion "
                      "`size > 0' failed.\nAssertion\n"
                          + Termination);
}

TEST_F(Console_test, AssertionWithoutFunctionNamesItsPlace)
{
  EXPECT_TRUE(Host::halts([] { __assert("x", "file", 7, nullptr); }));
  EXPECT_EQ(output(), "file:7: ?function?: Assertion `x' failed.\nAssertion\n" + Termination);
}

TEST_F(Console_test, AssertMacroNamesSourceLineAndFunction)
{
  // Holds only while the assertion stays on the very next line.
  int line = __LINE__ + 1;
  auto fail = [] { assert(1 + 1 == 3); };
  EXPECT_TRUE(Host::halts(fail));
  EXPECT_NE(output().find(std::string(__FILE__) + ":" + std::to_string(line) + ": "),
            std::string::npos);
  EXPECT_NE(uart.text().find("Assertion `1 + 1 == 3' failed.\nAssertion\n"), std::string::npos);
}

TEST_F(Console_test, ExitStatusDoesNotChangeTheOutput)
{
  EXPECT_TRUE(Host::halts([] { Console::exit(-100); }));
  std::string by_exit = output();
  uart.clear();
  EXPECT_TRUE(Host::halts([] { Console::_exit(0); }));
  EXPECT_EQ(output(), by_exit);
  EXPECT_EQ(by_exit, Termination);
}

TEST(Console, WithoutConsoleTheRunEndsWithoutWaiting)
{
  Host::Console_capture capture(nullptr);
  EXPECT_TRUE(Host::halts([] { panic("lost"); }));
}

// A platform whose reboot is recorded; like real hardware that ignores the request, it
// returns, and the reboot path must then stop the CPU itself.
class Recording_platform : public Platform_base
{
public:
  Recording_platform() : Platform_base(Nq_board) {}
  void init() override {}
  void setup_memory_map() override {}
  Boot_modules *modules() override { return nullptr; }
  bool probe() override { return true; }
  void reboot() override { ++reboots; }
  void setup_kernel_config(nq_kernel_info_t *) override {}
  void setup_kernel_options(Nq_kernel_options::Options *) override {}
  void module_load_hook(unsigned long, unsigned long, unsigned long, const char *) override {}
  int reboots = 0;
};

TEST_F(Console_test, EndOfRunAsksTheChosenPlatformToReboot)
{
  Recording_platform plat;
  // The platform pointer is global and plat lives on this stack frame, so it must be reset before
  // returning; the next test also requires it to be null.
  Platform_base::platform = &plat;
  EXPECT_TRUE(Host::halts([] { Console::reboot(); }));
  EXPECT_EQ(plat.reboots, 1);
  EXPECT_TRUE(Host::halts([] { panic("again"); }));
  EXPECT_EQ(plat.reboots, 2);
  Platform_base::platform = nullptr;
}

TEST(Console, RebootBeforeAPlatformIsChosenOnlySpins)
{
  ASSERT_EQ(Platform_base::platform, nullptr);
  // The log outlives a single test, so earlier calls are dropped before checking that this reboot
  // makes none.
  Host::cpu_log().smc_calls.clear();
  EXPECT_TRUE(Host::halts([] { reboot_arch(); }));
  EXPECT_TRUE(Host::cpu_log().smc_calls.empty());
}

// The formatter-free output against the C library's printf of the conversion each one stands
// for: the same characters for every value, width and padding.
TEST_F(Console_test, TextWithoutTheFormatterIsWhatPrintfPuts)
{
  unsigned long long const values[] = { 0,
                                        1,
                                        9,
                                        10,
                                        0xf,
                                        0x10,
                                        0x7fffffff,
                                        0x80000000,
                                        0xffffffff,
                                        0x100000000,
                                        0x123456789abcdefULL,
                                        10000000000000000000ULL,
                                        ~0ULL };
  unsigned const widths[] = { 0, 1, 2, 9, 16, 17, 21 };
  std::string expected;
  for (unsigned long long v : values)
    for (unsigned w : widths)
      {
        Console::put_hex(v, w);
        Console::put_hex(v, w, '0');
        Console::put_dec(v, w);
        Console::put_dec(v, w, '0');
        Console::put_text("|");
        expected += Host::formatted("%*llx%0*llx%*llu%0*llu|", int(w), v, int(w), v, int(w), v,
                                    int(w), v);
      }
  long long const signed_values[]
      = { 0, 7, -1, -10, 2147483647, -2147483648LL, LLONG_MAX, LLONG_MIN };
  for (long long v : signed_values)
    {
      Console::put_signed(v);
      Console::put_text("|");
      expected += Host::formatted("%lld|", v);
    }
  for (unsigned len : { 0u, 2u, 3u, 9u })
    {
      Console::put_text("abc", len);
      expected += Host::formatted("%.*s|", int(len), "abc");
      Console::put_text("|");
    }
  EXPECT_EQ(output(), expected);
}

// It shares standard output's line buffer with printf: the line comes out in the order it
// was put together, once its newline is in.
TEST_F(Console_test, TextWithoutTheFormatterKeepsItsPlaceAmongPrintfs)
{
  printf("a");
  Console::put_hex(0xbeef, 6);
  printf("b%d", 1);
  Console::put_text("c\n");
  EXPECT_EQ(uart.raw(), "a  beefb1c\r\n");
}

TEST(Console, TextWithoutTheFormatterIsDroppedWithoutConsole)
{
  Host::Capture_uart uart;
  {
    Host::Console_capture capture(nullptr);
    Console::put_text("x\n");
    Console::put_hex(1, 3);
    Console::put_signed(-1);
    Console::put_text("yz", 2);
    Console::put_dec(5, 2);
    set_stdio_uart(&uart);
    Console::put_text("\n");
  }
  EXPECT_EQ(uart.raw(), "\r\n") << "nothing of it was buffered for later";
}

} // namespace
