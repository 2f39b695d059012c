// The loader's device tree reader against libfdt on any blob as the firmware's tree. libfdt is
// native only, so it runs in a helper process (test/native/fdt_libfdt.cc, started once) that
// answers each blob with its block of answers; the reader renders its own for the same queries
// (test/host/fdt_answers.h).
//
// Input: the blob. It ends where its heap block ends and starts 1 to 7 bytes into the block,
// those bytes poisoned: a read outside the blob is an AddressSanitizer report, and most
// blobs lie off a word boundary, where a misaligned word access is an
// UndefinedBehaviorSanitizer report.
//
// Properties: a blob libfdt refuses (fdt_check_full), the reader refuses; one libfdt accepts,
// the reader accepts with the same answers to every query, or refuses for a reason of its own
// stricter rules that the blob really breaks.

#include <errno.h>
#include <sanitizer/asan_interface.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fdt.h"
#include "fdt_answers.h"
#include "fuzz_check.h"

namespace {

// The helper, started on first use; its pipes stay open for the whole run. libFuzzer's timer
// interrupts system calls now and then, so every read and write is retried when it is.
class Libfdt
{
public:
  Libfdt()
  {
    int to[2], from[2];
    FUZZ_CHECK(pipe(to) == 0 && pipe(from) == 0, "pipes for the libfdt helper");
    pid_t const pid = fork();
    FUZZ_CHECK(pid >= 0, "fork of the libfdt helper");
    if (!pid)
      {
        dup2(to[0], 0);
        dup2(from[1], 1);
        close(to[0]);
        close(to[1]);
        close(from[0]);
        close(from[1]);
        execl(NQ_FDT_LIBFDT, NQ_FDT_LIBFDT, "--serve", static_cast<char *>(nullptr));
        _exit(127);
      }
    close(to[0]);
    close(from[1]);
    signal(SIGPIPE, SIG_IGN);
    _out = to[1];
    _in = from[0];
  }

  // libfdt's block for `blob`, with at most `props` properties asked by node path.
  std::string answers(uint8_t const *blob, size_t size, uint32_t props)
  {
    uint8_t head[8];
    for (int i = 0; i < 4; ++i)
      {
        head[i] = static_cast<uint8_t>(size >> (8 * i));
        head[4 + i] = static_cast<uint8_t>(props >> (8 * i));
      }
    send(head, sizeof(head));
    send(blob, size);
    // The helper answers one block, whose last line is "end", and waits.
    std::string block;
    char buf[16384];
    while (block.size() < 5 || block.compare(block.size() - 5, 5, "\nend\n"))
      {
        ssize_t const n = read(_in, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
          continue;
        FUZZ_CHECK(n > 0, std::string("the libfdt helper ended: ")
                              + (n ? strerror(errno) : "end of its output"));
        block.append(buf, static_cast<size_t>(n));
      }
    return block;
  }

private:
  void send(uint8_t const *p, size_t n)
  {
    while (n)
      {
        ssize_t const w = write(_out, p, n);
        if (w < 0 && errno == EINTR)
          continue;
        FUZZ_CHECK(w > 0, std::string("the libfdt helper takes no more input: ") + strerror(errno));
        p += w;
        n -= static_cast<size_t>(w);
      }
  }

  int _out, _in;
};

uint32_t be32(uint8_t const *b)
{
  return uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

// The reader refuses a tree libfdt reads only where it is stricter, and where the blob really
// breaks the stricter rule.
bool stricter_for_good_reason(Fdt::Status s, uint8_t const *b, size_t size)
{
  uint32_t const version = size >= 24 ? be32(b + 20) : 0;
  uint32_t const st = size >= 12 ? be32(b + 8) : 0;
  switch (s.error)
    {
    case Fdt::Version_too_old: // libfdt reads versions from 2, and 18 on
    case Fdt::Version_too_new:
      return version != 16 && version != 17 && s.value == version;
    case Fdt::Rsv_unaligned: // the format aligns the blocks; libfdt reads them anywhere
      return size >= 20 && be32(b + 16) % 8;
    case Fdt::Struct_unaligned:
      return st % 4;
    case Fdt::Too_deep: // libfdt has no fixed depth
      return true;
    case Fdt::No_root: // libfdt steps over NOPs in front of the root, but never finds it there
      return st + 4 <= size && be32(b + st) != 1;
    case Fdt::Prop_past_struct: // libfdt 1.6.1 takes a length from 2^31 up as negative, and
                                // then steps back or short over the value
      return s.value + 8 <= size && be32(b + s.value + 4) >= 0x80000000u;
    case Fdt::Name_offset_past: // libfdt bounds a version 16 tree's names by the total size
    case Fdt::Prop_name_unterminated:
      return version == 16;
    default:
      return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  static Libfdt libfdt;
  size_t const off = 1 + size % 7;
  uint8_t *block = static_cast<uint8_t *>(malloc(off + size));
  memcpy(block + off, data, size);
  ASAN_POISON_MEMORY_REGION(block, off);
  uint8_t const *blob = block + off;
  unsigned long const addr = reinterpret_cast<unsigned long>(blob);

  Fdt fdt;
  Fdt::Status const s = fdt.check(addr, addr, addr + size);
  char why[96];
  s.reason(why, sizeof(why));
  FUZZ_CHECK(s.ok() == fdt.valid(), why);

  std::string const want = libfdt.answers(data, size, 64);
  bool const libfdt_accepts = want.rfind("check 0\n", 0) == 0;
  if (!libfdt_accepts)
    FUZZ_CHECK(!fdt.valid(), "the reader accepts what libfdt refuses: " + want.substr(0, 9));
  else if (!fdt.valid())
    FUZZ_CHECK(stricter_for_good_reason(s, data, size),
               std::string("the reader refuses what libfdt accepts: ") + why);
  else
    {
      std::string const got = Host::fdt_reader_answers(fdt, want);
      FUZZ_CHECK(got == want, "reader:\n" + got + "libfdt:\n" + want);
    }

  ASAN_UNPOISON_MEMORY_REGION(block, off);
  free(block);
  return 0;
}
