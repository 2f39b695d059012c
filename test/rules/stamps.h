#pragma once
// Every store is stamped, per word of physical memory below 4 GiB, with the epoch it was made
// in, the storing CPU, and whether that CPU made it while it would still sleep in a WFE (a
// store that on a board has not happened yet). The epoch is a clock of the whole machine:
// each DSB, and each WFE that puts a CPU to sleep, moves it on. It keeps 56 bits in a stamp,
// so at one step a nanosecond it would take two years to wrap; the checker stops rather than
// let it.

#include <stdint.h>

namespace Rules {

constexpr unsigned Max_cpus = 64;

struct Stamp
{
  uint64_t epoch; // 0: never stored
  unsigned cpu;
  bool asleep;
};

// The epoch now, and the next one (moving the clock on).
uint64_t epoch_now();
uint64_t epoch_advance();

void stamp_store(uint64_t phys, unsigned size, unsigned cpu, bool asleep);
Stamp stamp_of_word(uint64_t phys);

} // namespace Rules
