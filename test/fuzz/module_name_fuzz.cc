// A module's short name as the loader prints it (print_module_name): the first blank-delimited
// word of its command line, cut to its last 56 characters.
//
// Input: one byte (bit 0: no name, bit 1: no alternative name), then the name up to its first
// NUL.

#include <string>

#include "fuzz_check.h"
#include "host_console.h"
#include "module.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  Fuzz::Input in(data, size);
  uint8_t const how = in.byte();
  std::string const name = Fuzz::c_text(in.rest());
  Fuzz::C_string n(name);
  char const *const alt = (how & 2) ? nullptr : "[KERNEL]";

  Host::Capture_uart uart;
  {
    Host::Console_capture cap(&uart);
    print_module_name((how & 1) ? nullptr : n.get(), alt);
  }

  std::string want;
  if (how & 1)
    want = alt ? alt : "";
  else
    {
      std::string const word = name.substr(0, name.find(' '));
      want = word.size() > 56 ? word.substr(word.size() - 56) : word;
    }
  // The console sends each line end as CR LF.
  std::string sent;
  for (char c : want)
    sent += c == '\n' ? std::string("\r\n") : std::string(1, c);
  FUZZ_CHECK(uart.raw() == sent, "printed '" + uart.raw() + "', want '" + sent + "'");
  return 0;
}
