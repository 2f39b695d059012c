// The kernel's command line into the kernel options record (kcmdline_parse). The record comes
// from the kernel image at any address, with whatever the image holds in it.
//
// Input: one byte (low 3 bits: how far the record is off an 8-byte boundary), the 188 bytes
// of the record as the kernel image holds it, then the command line.

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_check.h"
#include "host_console.h"
#include "koptions.h"

namespace {

using namespace Nq_kernel_options;

size_t const Record_size = sizeof(Options);
unsigned char const Guard = 0xa5;

struct Word_opt
{
  char const *s;
  uint32_t flag;
  size_t offset;
};

char const *const Boolean_texts[]
    = { " -wait",   " -serial_esc", " -noserial",       " -noscreen", " -esc",
        " -nokmon", " -nohlt",      " -apic",           " -loadcnt",  " -watchdog",
        " -irq0",   " -nosfn",      " -kmon_never_stop" };
uint32_t const Boolean_flags[]
    = { F_wait, F_serial_esc, F_noserial, F_noscreen, F_esc,   F_nokmon,         F_nohlt,
        F_apic, F_loadcnt,    F_watchdog, F_irq0,     F_nosfn, F_kmon_never_stop };
Word_opt const Word_opts[] = {
  { " -kmemsize", F_kmemsize, offsetof(Options, kmemsize) },
  { " -tbuf_entries", F_tbuf_entries, offsetof(Options, tbuf_entries) },
  { " -out_buf", F_out_buf, offsetof(Options, out_buf) },
};

uint32_t get32(unsigned char const *p)
{
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The value position of `opt`: behind its first occurrence and the blank or "=" after it.
size_t value_at(std::string const &line, std::string const &opt)
{
  size_t p = line.find(opt);
  if (p == std::string::npos || p + opt.size() >= line.size())
    return std::string::npos;
  char const sep = line[p + opt.size()];
  return sep == ' ' || sep == '=' ? p + opt.size() + 1 : std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  Fuzz::Input in(data, size);
  size_t const misalign = in.byte() & 7;
  std::string const image_record = in.bytes(Record_size);
  std::string const line = Fuzz::c_text(in.rest());
  Fuzz::C_string cmdline(line);

  // The record ends where its block ends, and guard bytes stand in front of it.
  unsigned char *block = static_cast<unsigned char *>(malloc(misalign + Record_size));
  memset(block, Guard, misalign);
  unsigned char *rec = block + misalign;
  memset(rec, 0, Record_size);
  memcpy(rec, image_record.data(), image_record.size());
  unsigned char before[Record_size];
  memcpy(before, rec, Record_size);

  Host::Capture_uart uart;
  {
    Host::Console_capture cap(&uart);
    kcmdline_parse(cmdline.get(), reinterpret_cast<Options *>(rec));
  }

  // What the options demand, from the option tables' rules.
  bool may_change[Record_size] = {};
  for (size_t i = 0; i < 4; ++i)
    may_change[offsetof(Options, flags) + i] = true;
  uint32_t flags = get32(before + offsetof(Options, flags));
  for (size_t i = 0; i < sizeof(Boolean_texts) / sizeof(Boolean_texts[0]); ++i)
    if (line.find(Boolean_texts[i]) != std::string::npos)
      flags |= Boolean_flags[i];
  for (Word_opt const &o : Word_opts)
    {
      size_t const v = value_at(line, o.s);
      if (v == std::string::npos)
        continue;
      flags |= o.flag;
      long const n = strtol(cmdline.get() + v, nullptr, 0);
      uint32_t const want = uint32_t(n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : n);
      FUZZ_CHECK(get32(rec + o.offset) == want,
                 std::string(o.s) + " stored " + std::to_string(get32(rec + o.offset)));
      for (size_t i = 0; i < 4; ++i)
        may_change[o.offset + i] = true;
    }
  size_t const kmon = value_at(line, " -kmon_cmd");
  if (kmon != std::string::npos)
    {
      flags |= F_kmon_cmd;
      std::string want = line.substr(kmon, line.find(' ', kmon) - kmon).substr(0, 127);
      char const *got = reinterpret_cast<char const *>(rec + offsetof(Options, kmon_cmd));
      FUZZ_CHECK(memchr(got, 0, sizeof(Options::kmon_cmd)) != nullptr,
                 "kmon_cmd is not terminated within its 128 bytes");
      FUZZ_CHECK(got == want, "kmon_cmd '" + std::string(got) + "', want '" + want + "'");
      for (size_t i = 0; i <= want.size(); ++i)
        may_change[offsetof(Options, kmon_cmd) + i] = true;
    }

  uint32_t const got_flags = get32(rec + offsetof(Options, flags));
  uint32_t const had_flags = get32(before + offsetof(Options, flags));
  FUZZ_CHECK((got_flags & had_flags) == had_flags, "a flag of the kernel image was cleared");
  FUZZ_CHECK(got_flags == flags,
             "flags " + std::to_string(got_flags) + ", want " + std::to_string(flags));
  // Magic, version, uart and core_spin_addr among them: nothing else changes.
  for (size_t i = 0; i < Record_size; ++i)
    FUZZ_CHECK(may_change[i] || rec[i] == before[i], "byte " + std::to_string(i) + " changed");
  for (size_t i = 0; i < misalign; ++i)
    FUZZ_CHECK(block[i] == Guard, "a byte in front of the record changed");

  bool const legacy = line.find("-comport") != std::string::npos
                      || line.find("-comspeed") != std::string::npos
                      || line.find("-comirq") != std::string::npos;
  std::string const out = uart.text();
  if (!legacy)
    FUZZ_CHECK(out.empty(), "printed: " + out);
  else
    FUZZ_CHECK(out.rfind("WARNING: Command line options -comport, -comspeed and -comirq\n", 0) == 0
                   && out.find("WARNING", 1) == std::string::npos && out.back() == '\n',
               "the warning, once: " + out);

  free(block);
  return 0;
}
