#pragma once

// Running loader code under a captured console, and what its fatal paths print. The capture
// ends before a test compares anything, so GoogleTest's own messages stay on the terminal.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>

#include "host_console.h"
#include "host_cpu.h"

namespace Test_console {

// What the end of every failed run prints after its message.
inline const std::string reboot_lines = "\n\033[1mKey press reboots...\033[m\nRebooting.\n\n";

// Text that `f` printed, line ends as the loader writes them.
template <typename F> std::string printed(F &&f)
{
  Host::Capture_uart uart;
  {
    Host::Console_capture cap(&uart);
    f();
  }
  return uart.text();
}

// Text that `f` printed before ending the run; a failure if the run went on.
template <typename F> std::string fatal(F &&f)
{
  Host::Capture_uart uart;
  bool halted;
  {
    Host::Console_capture cap(&uart);
    halted = Host::halts(f);
  }
  EXPECT_TRUE(halted) << "the run went on";
  return uart.text();
}

// `out` must be the report of the failed assertion `expr` in `function` of the loader source
// `src` (path in the tree without extension), then the end of the run. The reported line must
// be the one in that source that holds the assertion.
inline void expect_assertion(std::string const &out, std::string const &src,
                             std::string const &function, std::string const &expr)
{
  std::string const head = "pkg/bootstrap/" + src + ":";
  ASSERT_EQ(out.substr(0, head.size()), head) << out;
  size_t const colon = out.find(':', head.size());
  ASSERT_NE(colon, std::string::npos) << out;
  std::string const number = out.substr(head.size(), colon - head.size());
  ASSERT_FALSE(number.empty()) << out;
  for (char c : number)
    ASSERT_TRUE(isdigit(static_cast<unsigned char>(c))) << out;

  EXPECT_EQ(out.substr(colon),
            ": " + function + ": Assertion `" + expr + "' failed.\nAssertion\n" + reboot_lines);

  std::ifstream source(std::string(NQ_SOURCE_DIR) + "/" + src + ".cc");
  std::string text;
  for (unsigned long n = std::stoul(number); n > 0 && std::getline(source, text); --n)
    ;
  EXPECT_NE(text.find("assert(" + expr + ")"), std::string::npos)
      << "line " << number << " of " << src << ".cc is: " << text;
}

} // namespace Test_console
