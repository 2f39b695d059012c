// The kernel info page and the kernel options record as the kernel image carries them. Both
// are constant-initialised data, never touched by start-up code: the loader fills them in
// place before the kernel runs. The variants that must be refused by the loader replace one
// value with a wrong one (DEMO_KIP_VERSION, DEMO_MEM_OFFSET, DEMO_KOPTS_MAGIC,
// DEMO_KOPTS_VERSION).
#include "demo_kip.h"

namespace {

constexpr size_t copy_string(char *to, const char *from)
{
  size_t n = 0;
  for (; from[n]; ++n)
    to[n] = from[n];
  to[n] = 0;
  return n + 1;
}

constexpr Demo_kip::Page make_page()
{
  Demo_kip::Page p{};
  p.kip.magic = NQ_KERNEL_INFO_MAGIC;
#ifdef DEMO_KIP_VERSION
  p.kip.version = DEMO_KIP_VERSION;
#else
  p.kip.version = Demo_kip::Version;
#endif
  p.kip.offset_version_strings = Demo_kip::Strings_offset / 16;
  p.kip.sigma0_esp = DEMO_RAM_BASE + Demo_kip::Sigma0_esp_offset;
  p.kip.root_esp = DEMO_RAM_BASE + Demo_kip::Root_esp_offset;
  // Lower half: the number of descriptor slots, for the kernel's own use.
#ifdef DEMO_MEM_OFFSET
  p.kip.mem_info = uint32_t(DEMO_MEM_OFFSET) << 16 | Demo_kip::Mem_slots;
#else
  p.kip.mem_info = uint32_t(Demo_kip::Mem_offset) << 16 | Demo_kip::Mem_slots;
#endif

  // The version text, the features, the room for a test value, the empty end.
  size_t at = 0;
  at += copy_string(p.strings + at, Demo_kip::Version_text);
  at += copy_string(p.strings + at, "demo:report");
#ifdef DEMO_HYP
  at += copy_string(p.strings + at, "arm:hyp");
#endif
  at += copy_string(p.strings + at, "utest_opts=                ");
  p.strings[at] = 0;

  p.guard[0] = Demo_kip::Guard_l;
  p.guard[1] = Demo_kip::Guard_h;
  return p;
}

constexpr Nq_kernel_options::Options make_options()
{
  Nq_kernel_options::Options o{};
#ifdef DEMO_KOPTS_MAGIC
  o.magic = DEMO_KOPTS_MAGIC;
#else
  o.magic = Nq_kernel_options::Magic;
#endif
#ifdef DEMO_KOPTS_VERSION
  o.version = DEMO_KOPTS_VERSION;
#else
  o.version = Nq_kernel_options::Version_current;
#endif
  o.tbuf_entries = Demo_kip::Default_tbuf_entries;
  o.out_buf = Demo_kip::Default_out_buf;
  return o;
}

// Evaluated by the compiler, so the records below are plain initialised data.
constexpr Demo_kip::Page Page_image = make_page();
constexpr Nq_kernel_options::Options Options_image = make_options();

} // namespace

__attribute__((section(".kip"), used, aligned(4096))) Demo_kip::Page demo_kip = Page_image;
__attribute__((section(".kopts"), used)) Nq_kernel_options::Options demo_kopts = Options_image;
