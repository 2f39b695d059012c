/*
 * These tests pin down how numbers, pointers and modifiers become text on their way through a
 * stream to its back end. Most put a recording back end under the conversion code or a stream and
 * compare the strings that arrive, so some cases also fix how the output is split into writes. The
 * number base lives in the back end and outlasts a single output, which is why several tests print
 * a second number. The last tests use the global console streams, so a redirected stream has to be
 * restored.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basic_ostream.h"
#include "host_console.h"
#include "release.h"

namespace {

// A back end that keeps each write separately.
class Recording_backend : public Nq::IOBackend
{
public:
  using Nq::IOBackend::write;
  // Copies exactly len characters, so the text needs no terminating NUL and the caller may reuse
  // its buffer.
  void write(const char *str, unsigned len) override { writes.emplace_back(str, len); }
  // The placeholder tells "nothing was written" apart from a write of an empty string.
  std::string last() const { return writes.empty() ? "<none>" : writes.back(); }
  std::vector<std::string> writes;
};

struct Unsigned_case
{
  unsigned long long value;
  int base;
  const char *text;
};

TEST(Ostream, UnsignedConversion)
{
  Unsigned_case const cases[] = {
    { 0xab3, 16, "ab3" },
    { 0, 16, "0" },
    { 0, 10, "0" },
    { 18446744073709551615ULL, 10, "18446744073709551615" },
    { 18446744073709551615ULL, 16, "ffffffffffffffff" },
  };
  for (auto const &c : cases)
    {
      Recording_backend be;
      be.mode(c.base);
      be.write(c.value, -1);
      EXPECT_EQ(be.writes, std::vector<std::string>{ c.text }) << c.text;
    }
}

TEST(Ostream, SignedConversion)
{
  // Negative numbers print as sign and magnitude in base 16 too: -42 is -(2 * 16 + 10), hence
  // "-2a".
  struct
  {
    long long value;
    int base;
    const char *text;
  } const cases[] = {
    { -42, 10, "-42" },
    { 0, 10, "0" },
    { (-9223372036854775807LL - 1), 10, "-9223372036854775808" },
    { 9223372036854775807LL, 10, "9223372036854775807" },
    { -42, 16, "-2a" },
    { 0x7b, 16, "7b" },
    { (-9223372036854775807LL - 1), 16, "-8000000000000000" },
  };
  for (auto const &c : cases)
    {
      Recording_backend be;
      be.mode(c.base);
      be.write(c.value, 3);
      EXPECT_EQ(be.last(), c.text) << c.base;
    }
}

TEST(Ostream, ExplicitBaseWithWidth)
{
  // A length of 0 means the natural width; a shorter one keeps the lowest digits, so 0x1f at 1
  // gives "f". Output stops at 30 characters: width 40 yields 28 dots plus "1f", and the 41 binary
  // digits of 1 << 40 lose their leading one.
  struct
  {
    unsigned long long value;
    unsigned char base, len;
    char pad;
    std::string text;
  } const cases[] = {
    { 0x1f, 16, 4, '0', "001f" },
    { 0x1f, 16, 1, '0', "f" },
    { 0x1f, 16, 0, '0', "1f" },
    { 0x1f, 16, 2, '0', "1f" },
    { 0, 16, 3, ' ', "  0" },
    { 0x1f, 16, 40, '.', std::string(28, '.') + "1f" },
    { 1ULL << 40, 2, 0, ' ', std::string(30, '0') },
    { 255, 10, 5, '0', "00255" },
  };
  for (auto const &c : cases)
    {
      Recording_backend be;
      be.write(c.value, c.base, c.len, c.pad);
      EXPECT_EQ(be.last(), c.text);
    }
}

TEST(Ostream, ModifiersSwitchTheBase)
{
  Recording_backend be;
  Nq::BasicOStream s(&be);
  s << Nq::hex << 255u << Nq::dec << 255u;
  // Any other modifier leaves the base as it is, in either base.
  s << Nq::IOModifier(8) << 255u << Nq::hex << Nq::IOModifier(8) << 255u;
  EXPECT_EQ(be.writes, (std::vector<std::string>{ "ff", "255", "255", "ff" }));
}

TEST(Ostream, PointerPrintsInHexAndKeepsTheBase)
{
  Recording_backend be;
  Nq::BasicOStream s(&be);
  s << reinterpret_cast<void *>(0x80001000) << 10;
  EXPECT_EQ(be.writes, (std::vector<std::string>{ "80001000", "10" }));
  EXPECT_EQ(be.mode(), 10);

  // The base it found, not base 10.
  be.writes.clear();
  // 26 reads "1a" only if base 16 survived the pointer.
  s << Nq::hex << reinterpret_cast<void *>(0x80001000) << 26;
  EXPECT_EQ(be.writes, (std::vector<std::string>{ "80001000", "1a" }));
  EXPECT_EQ(be.mode(), 16);
}

TEST(Ostream, NullBackendWritesNothing)
{
  Nq::BasicOStream s(nullptr);
  s << "text" << 5 << Nq::hex << reinterpret_cast<void *>(1);
  s.write(1ULL, 16, 4, '0');
  // Reaching here without a crash is the point: there is no back end to dereference.
}

TEST(Ostream, ConsoleStreamsShareOneBackendInBaseTen)
{
  ASSERT_NE(Nq::cout.iob, nullptr) << "set up during static construction";
  EXPECT_EQ(Nq::cout.iob, Nq::cerr.iob);
  EXPECT_EQ(Nq::cout.be_mode(), 10);
  Nq::iostream_init(); // a second call changes nothing
  EXPECT_EQ(Nq::cout.iob, Nq::cerr.iob);
}

TEST(Ostream, ReleaseReportsTheObjectInFiveWrites)
{
  Recording_backend be;
  // The copy keeps the console back end; without restoring it, the global stream would point at a
  // destroyed local after this test.
  Nq::BasicOStream saved = Nq::cerr;
  Nq::cerr.iob = &be;
  Nq::report_release(reinterpret_cast<void *>(0x80001000), 20);
  Nq::cerr = saved;
  EXPECT_EQ(be.writes, (std::vector<std::string>{ "cxa pure delete operator called for object @",
                                                  "80001000", " size ", "20", "\n" }));
  EXPECT_EQ(be.mode(), 10);
}

TEST(Ostream, ReleaseReachesTheConsole)
{
  Host::Capture_uart uart;
  Host::Console_capture capture(&uart);
  // With no size argument, the " size " part is left out.
  Nq::report_release(reinterpret_cast<void *>(0x80001000));
  EXPECT_EQ(uart.text(), "cxa pure delete operator called for object @80001000\n");
}

} // namespace
