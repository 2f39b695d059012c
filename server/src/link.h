#pragma once

// Addresses the link of the image fixes, and the payload's end, which the image tool writes
// into the entry code's end slot. The board reads them from the image
// (ARCH-arm/target/link.cc); in the host build a test sets them (test/host/host_link.h).

namespace Link {

unsigned long image_start();     // _start: the image's first byte, its entry point
unsigned long image_end();       // _end: end of code, data and zero-initialised data
unsigned long module_data_end(); // one past the last byte of the module payload

} // namespace Link
