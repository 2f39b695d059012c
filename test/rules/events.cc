#include <sched.h>

#include <atomic>
#include <mutex>

#include "events.h"
#include "report.h"
#include "stamps.h"

namespace Rules {

namespace {

// How many SEVs the machine has made; a CPU's event register is set while it has consumed
// fewer.
std::atomic<uint64_t> sev_count{ 0 };
std::atomic<bool> stored_asleep{ false };
// Stores by sleeping CPUs under way: QEMU makes a store before the plugin hears of it, so a
// load may see the value before its stamp says who stored it asleep. A load waits for them.
std::atomic<unsigned> stores_under_way{ 0 };

struct Sleeper
{
  // The CPU's own thread only.
  uint64_t consumed = 0;
  unsigned held_sevs = 0; // made while asleep
  bool storing = false;   // counted in stores_under_way
  // Read by other CPUs; `lock` orders the changes of the others with `asleep`'s.
  std::atomic<bool> asleep{ false };
  std::mutex lock;
  uint64_t slept_at = 0;    // sev_count when it went to sleep
  uint64_t sleep_epoch = 0; // its stores from this epoch on, while asleep, have not happened
  const Insn *wait = nullptr;
  const Insn *went_on = nullptr;
};

Sleeper *const sleepers = new Sleeper[Max_cpus]; // never destroyed, as QEMU may end while CPUs run

Sleeper &of(unsigned cpu)
{
  return sleepers[cpu % Max_cpus];
}

// Still asleep with no SEV since; `s.lock` held.
bool sleeping(const Sleeper &s)
{
  return s.asleep.load(std::memory_order_relaxed) && sev_count.load() == s.slept_at;
}

// Ends the sleep if an SEV came since it began.
void wake(Sleeper &s)
{
  if (!s.asleep.load(std::memory_order_acquire) || sev_count.load() == s.slept_at)
    return;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.asleep.store(false, std::memory_order_release);
    s.wait = s.went_on = nullptr;
  }
  // The SEV that woke it leaves its event register set, as the architecture has it: the next
  // WFE goes on. The SEVs it made asleep happen now.
  if (s.held_sevs)
    sev_count.fetch_add(1);
  s.held_sevs = 0;
}

} // namespace

void event_start(unsigned cpu)
{
  of(cpu).consumed = sev_count.load();
}

void event_begin(unsigned cpu, const Insn &i)
{
  Sleeper &s = of(cpu);
  if (s.storing)
    stores_under_way.fetch_sub(1);
  s.storing = false;
  wake(s);
  if (i.stores && s.asleep.load(std::memory_order_relaxed))
    {
      stored_asleep.store(true);
      stores_under_way.fetch_add(1);
      s.storing = true;
    }
}

void event_wfe(unsigned cpu, const Insn &i, bool interruptible)
{
  Sleeper &s = of(cpu);
  if (s.asleep.load(std::memory_order_relaxed))
    return; // polling: still in the first wait
  uint64_t now = sev_count.load();
  if (now > s.consumed)
    {
      s.consumed = now;
      return;
    }
  if (interruptible)
    return;
  std::lock_guard<std::mutex> hold(s.lock);
  s.slept_at = now;
  s.sleep_epoch = epoch_advance();
  s.wait = &i;
  s.went_on = nullptr;
  s.asleep.store(true, std::memory_order_release);
}

void event_sev(unsigned cpu, const Insn &i)
{
  Sleeper &s = of(cpu);
  if (s.asleep.load(std::memory_order_relaxed))
    {
      event_went_on(cpu, i);
      ++s.held_sevs;
    }
  else
    sev_count.fetch_add(1);
}

void event_went_on(unsigned cpu, const Insn &i)
{
  Sleeper &s = of(cpu);
  if (!s.asleep.load(std::memory_order_relaxed) || s.went_on)
    return;
  std::lock_guard<std::mutex> hold(s.lock);
  s.went_on = &i;
}

bool event_store(unsigned cpu, const Insn &i)
{
  if (!of(cpu).asleep.load(std::memory_order_relaxed))
    return false;
  event_went_on(cpu, i);
  return true;
}

bool event_loads_watched()
{
  return stored_asleep.load(std::memory_order_relaxed);
}

void event_load(unsigned cpu, const Insn &i, uint64_t phys)
{
  // Until the sleeping CPUs' stores under way are stamped: their next instructions. Bounded, so
  // that a QEMU running the CPUs in turn on one thread goes on.
  for (int k = 0; k < 10000 && stores_under_way.load(); ++k)
    sched_yield();
  Stamp st = stamp_of_word(phys & ~3ull);
  if (!st.asleep || st.cpu == cpu)
    return;
  Sleeper &o = of(st.cpu);
  std::lock_guard<std::mutex> hold(o.lock);
  if (sleeping(o) && st.epoch >= o.sleep_epoch)
    breach("event", cpu,
           "read " + at(i) + " the word at " + hex(phys & ~3ull) + " that CPU "
               + std::to_string(st.cpu) + " stored while it would still sleep in its WFE "
               + at(*o.wait) + ": no SEV since it went to sleep, so on a board that store has "
               + "not happened yet");
}

void event_exit()
{
  for (unsigned cpu = 0; cpu < Max_cpus; ++cpu)
    {
      Sleeper &s = sleepers[cpu];
      std::lock_guard<std::mutex> hold(s.lock);
      if (sleeping(s) && s.went_on)
        breach("event", cpu,
               "went on " + at(*s.went_on) + " from its WFE " + at(*s.wait)
                   + " with no event since it went to sleep (an SEV by any CPU): on a board it "
                   + "sleeps in that WFE for good");
    }
}

} // namespace Rules
