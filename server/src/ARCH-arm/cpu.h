#pragma once

// CPU operations only the ARM core can carry out. The board versions are in target/cpu.cc;
// the host build links stand-ins that record what was asked for.

namespace Cpu {

// The end of every path that cannot go on: the CPU stays here for good.
[[noreturn]] void spin_forever();

// Secure monitor call with immediate 0; `function_id` goes in r0 (PSCI function number).
void smc(unsigned long function_id);

// Transfers control to `entry` as to a function without arguments.
void call_entry(unsigned long entry);

} // namespace Cpu

// PSCI function numbers answered by the firmware through `Cpu::smc`.
enum Psci_function : unsigned long
{
  Psci_system_off = 0x84000008,
  Psci_system_reset = 0x84000009,
};
