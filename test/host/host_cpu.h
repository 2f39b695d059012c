#pragma once

#include <functional>
#include <map>
#include <vector>

#include "cpu.h"

// What the host stand-ins of the CPU operations saw. Cpu::spin_forever, the end of every
// path that cannot go on, throws Cpu_halted so a test observes it and carries on.

namespace Host {

struct Cpu_halted
{};

// The CPU state a test sets (the mode and the identification registers; a register not set
// reads 0) and the requests the stand-ins saw.
struct Cpu_log
{
  std::vector<unsigned long> smc_calls;
  std::vector<unsigned long> entries_called;

  unsigned long mode = Cpu::Mode_svc;
  std::map<Cpu::Id_reg, unsigned long> id_regs;
  // Called on every identification register read, before the value is taken.
  std::function<void(Cpu::Id_reg)> on_read_id;
  // Cpu::leave_hyp: each call counted; it puts `mode` to SVC, as the CPU would.
  unsigned leave_hyp_calls = 0;
  // Called by Cpu::call_entry once the entry is logged. The jump never comes back on the
  // board, so a simulation that must stop there throws from it; without it the call returns.
  std::function<void(unsigned long entry)> on_call_entry;
};

Cpu_log &cpu_log();

// Runs `f`, which must end the run; true when it did (the CPU halted).
template <typename F> bool halts(F &&f)
{
  try
    {
      f();
    }
  catch (Cpu_halted const &)
    {
      return true;
    }
  return false;
}

} // namespace Host
