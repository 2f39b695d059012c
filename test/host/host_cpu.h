#pragma once

#include <vector>

// What the host stand-ins of the CPU operations saw. Cpu::spin_forever, the end of every
// path that cannot go on, throws Cpu_halted so a test observes it and carries on.

namespace Host {

struct Cpu_halted
{};

struct Cpu_log
{
  std::vector<unsigned long> smc_calls;
  std::vector<unsigned long> entries_called;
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
