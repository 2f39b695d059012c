#pragma once
// The event register, which QEMU does not model (its WFE returns at once). An SEV by any CPU
// sets every CPU's; a WFE that finds its CPU's set clears it and goes on; one that finds it
// clear puts the CPU to sleep until an SEV by any CPU (an interrupt would end the wait too: a
// WFE with IRQ or FIQ unmasked is not judged). A CPU's register is clear when it starts: the
// architecture leaves it unknown, and clear is the reading under which a missing SEV shows.
//
// QEMU runs a sleeping CPU on. While it only polls (loads, compares, branches, WFEs) nothing
// differs from a board, where it would still sleep. What it does beyond that (stores, barriers,
// SEVs, control writes, waits for interrupts) has on a board not happened yet: such a store
// must not be read by another CPU before an SEV ends the sleep, and a CPU that went on with no
// SEV by the end of the run would on a board still sleep in its WFE. An SEV made while asleep
// takes effect when the CPU wakes.

#include <stdint.h>

#include "insn.h"

namespace Rules {

void event_start(unsigned cpu);
// Before each instruction of `cpu`: ends its sleep if an SEV came since it went to sleep, and
// notes a store it is about to make asleep.
void event_begin(unsigned cpu, const Insn &i);
void event_wfe(unsigned cpu, const Insn &i, bool interruptible);
void event_sev(unsigned cpu, const Insn &i);
// An instruction with an effect beyond polling.
void event_went_on(unsigned cpu, const Insn &i);
// A store by `cpu`: whether it made it asleep.
bool event_store(unsigned cpu, const Insn &i);
// Whether a load needs event_load: only once some CPU has stored while asleep.
bool event_loads_watched();
void event_load(unsigned cpu, const Insn &i, uint64_t phys);
// At the end of the run.
void event_exit();

} // namespace Rules
