// A further program of the demo system, carried as a plain module for the root task to
// start. Called like sigma0, it would print one line and return.
#include <stdio.h>

#include "demo_console.h"
#include "kip.h"

extern "C" void program_main(nq_kernel_info_t *kip, Nq_kernel_options::Uart const *console)
{
  demo_console_start(*console);
  printf("hello: started, kip=0x%08lx\n", reinterpret_cast<unsigned long>(kip));
}
