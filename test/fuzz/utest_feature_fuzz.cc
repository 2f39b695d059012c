// The test option of the kernel's command line patched into the kernel info page's
// "utest_opts=" placeholders (search_and_setup_utest_feature).
//
// Input: one byte (where the version strings start, behind the page's fixed part), the
// command line up to the first NUL, then the version strings: the kernel's version text and
// its feature names, NUL-terminated. An empty string ends them, as the kernel image must
// provide; two NULs are added so that every input has that end.

#include <string.h>

#include <string>

#include "fuzz_check.h"
#include "host_console.h"
#include "kernel_records.h"
#include "kip.h"
#include "memory_map.h"

namespace {

char const Placeholder[] = "utest_opts=";
size_t const Placeholder_len = sizeof(Placeholder) - 1;
std::string const Warning
    = "Warning: -utest_opts= argument too long for feature placeholder. Truncated to fit.\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  Fuzz::Input in(data, size);
  size_t const first_slot = (sizeof(nq_kernel_info_t) + 15) / 16;
  size_t const slot = first_slot + in.byte() % (256 - first_slot);
  std::string rest = in.rest();
  size_t const nul = rest.find('\0');
  std::string const line = rest.substr(0, nul);
  std::string const strings
      = (nul == std::string::npos ? std::string() : rest.substr(nul + 1)) + std::string(2, '\0');
  Fuzz::C_string cmdline(line);

  // The page: its fixed part, filler up to the strings, the strings at the block's end.
  size_t const at = slot * 16;
  std::string page(at, '\x5a');
  memset(&page[0], 0, sizeof(nq_kernel_info_t));
  page[offsetof(nq_kernel_info_t, offset_version_strings)] = char(slot);
  page += strings;
  char *block = static_cast<char *>(malloc(page.size()));
  memcpy(block, page.data(), page.size());
  // The page lies in the loaded kernel, which ends with the block.
  regions.init(__regs, "regions");
  regions.add(Region::start_size(reinterpret_cast<unsigned long>(block), page.size(), "kernel",
                                 Region::Kernel));

  Host::Capture_uart uart;
  {
    Host::Console_capture cap(&uart);
    search_and_setup_utest_feature(cmdline.get(), reinterpret_cast<nq_kernel_info_t *>(block));
  }

  // What the page must be afterwards: each placeholder's value part begins with as much of
  // the value as it has room for; no other byte changes, so every string keeps its length.
  std::string want = page;
  unsigned warnings = 0;
  size_t const opt = Fuzz::find_option(line, "-utest_opts=");
  if (opt != std::string::npos)
    {
      size_t const v = opt + 12;
      size_t e = v;
      while (e < line.size() && !Fuzz::is_space(line[e]))
        ++e;
      std::string const value = line.substr(v, e - v);
      size_t p = at + strlen(page.c_str() + at) + 1; // behind the version text
      for (size_t len; (len = strlen(page.c_str() + p)); p += len + 1)
        {
          if (page.compare(p, Placeholder_len, Placeholder) != 0)
            continue;
          size_t const room = len - Placeholder_len;
          warnings += value.size() > room;
          want.replace(p + Placeholder_len, std::min(room, value.size()), value, 0, room);
        }
    }
  for (size_t i = 0; i < page.size(); ++i)
    FUZZ_CHECK(block[i] == want[i], "byte " + std::to_string(i) + " of the page is '"
                                        + std::string(1, block[i]) + "', want '"
                                        + std::string(1, want[i]) + "'");
  std::string expected_out;
  for (unsigned i = 0; i < warnings; ++i)
    expected_out += Warning;
  FUZZ_CHECK(uart.text() == expected_out, "printed: " + uart.text());

  free(block);
  return 0;
}
