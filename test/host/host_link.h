#pragma once

// The image's link addresses in the host build: plain values a test sets.

namespace Host {

struct Link_values
{
  unsigned long image_start = 0x81000000;
  unsigned long image_end = 0x81010000;
  unsigned long module_data_end = 0x81010000;
};

Link_values &link();

} // namespace Host
