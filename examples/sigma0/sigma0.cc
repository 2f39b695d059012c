// The demo sigma0: called by the kernel with its kernel info page, it prints one line and
// returns.
#include <stdio.h>

#include "demo_console.h"
#include "kip.h"

extern "C" void program_main(nq_kernel_info_t *kip, Nq_kernel_options::Uart const *console)
{
  demo_console_start(*console);
  printf("sigma0: started, kip=0x%08lx\n", reinterpret_cast<unsigned long>(kip));
}
