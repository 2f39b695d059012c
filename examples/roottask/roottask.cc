// The demo root task: called by the kernel with its kernel info page, it walks the module
// information record that the page's user_ptr names, reads the device tree handed on among
// the modules, and returns.
#include <stdio.h>

#include "demo_console.h"
#include "kip.h"
#include "modules.h"
#include "tree.h"

extern "C" void program_main(nq_kernel_info_t *kip, Nq_kernel_options::Uart const *console)
{
  demo_console_start(*console);
  printf("roottask: started, kip=0x%08lx\n", reinterpret_cast<unsigned long>(kip));
  report_modules(kip->user_ptr);
  report_tree(kip->user_ptr);
  puts("roottask: done");
}
