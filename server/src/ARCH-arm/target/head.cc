// The second stage of the entry code: from a stack to the boot driver.

#include "boot_modules.h"
#include "fill.h"
#include "head.h"
#include "platform.h"

extern "C" {
extern char _bss_start[], _bss_end[], crt0_stack_low[], crt0_stack_high[], __tls_base[];
extern Ctor *__preinit_array_start[], *__preinit_array_end[];
extern Ctor *__CTORS_BEGIN[], *__CTORS_END[];
extern Ctor *__init_array_start[], *__init_array_end[];
void _set_tls(void *tls);
void __main(unsigned long r0, unsigned long r1, unsigned long r2, unsigned long r3);
}

// Link-time symbols are distinct objects to the compiler: their distance is taken on addresses.
static unsigned long addr(char const *symbol)
{
  return reinterpret_cast<unsigned long>(symbol);
}

static void ctor_init()
{
  call_ctors(__preinit_array_start, __preinit_array_end);
  call_ctors(__CTORS_BEGIN, __CTORS_END);
  call_ctors(__init_array_start, __init_array_end);
}

void __main(unsigned long r0, unsigned long r1, unsigned long r2, unsigned long r3)
{
  // The MMU off; nothing else in the control register changes.
  unsigned long sctlr;
  asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(sctlr));
  asm volatile("mcr p15, 0, %0, c1, c0, 0\n\tisb" : : "r"(sctlr & ~1UL) : "memory");

  // The zero-initialised data, except the stack this code runs on.
  fill_bytes(_bss_start, 0, addr(crt0_stack_low) - addr(_bss_start));
  fill_bytes(crt0_stack_high, 0, addr(_bss_end) - addr(crt0_stack_high));

  // The C library keeps errno in thread-local storage: one thread, its block in place.
  _set_tls(__tls_base);

  boot_args = Boot_args{ { r0, r1, r2, r3 } };
  ctor_init();
  Platform_base::iterate_platforms();
  init_modules_infos();
  startup(mod_info_mbi_cmdline(mod_header));
  for (;;)
    ;
}
