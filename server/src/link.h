#pragma once

// Addresses the link of the image fixes, and the payload's end, which the image tool writes
// into the entry code's end slot. The board reads them from the image
// (ARCH-arm/target/link.cc); in the host build a test sets them (test/host/host_link.h).

class Platform_base;

namespace Link {

unsigned long image_start();     // _start: the image's first byte, its entry point
unsigned long image_end();       // _end: end of code, data and zero-initialised data
unsigned long module_data_end(); // one past the last byte of the module payload

// The platform table, __PLATFORMS_BEGIN up to __PLATFORMS_END: one pointer per board in link
// order, null entries allowed. A board puts its entry into the section ".platformdata".
Platform_base *const *platforms_begin();
Platform_base *const *platforms_end();

// The entry code's CPU start-up code, in which secondary CPUs park for good:
// cpu_bootup_code_start up to, not including, cpu_bootup_code_end.
unsigned long cpu_boot_start();
unsigned long cpu_boot_end();

} // namespace Link
