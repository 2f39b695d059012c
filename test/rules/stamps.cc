#include <atomic>

#include "report.h"
#include "stamps.h"

namespace Rules {

namespace {

// A stamp word: the epoch above the low byte, which holds the CPU and the asleep bit.
constexpr unsigned Epoch_shift = 8;
constexpr uint64_t Asleep_bit = 0x80;
constexpr uint64_t Cpu_mask = 0x7f;
constexpr uint64_t Epoch_end = 1ull << (64 - Epoch_shift);
static_assert(Max_cpus <= Cpu_mask + 1, "a stamp's CPU field holds every CPU");

std::atomic<uint64_t> epoch{ 1 };

// Chunks of 64 KiB of memory, allocated on the first store into one.
constexpr unsigned Chunk_shift = 16;
std::atomic<std::atomic<uint64_t> *> chunks[1u << (32 - Chunk_shift)];

std::atomic<uint64_t> *word_stamp(uint64_t phys, bool create)
{
  if (phys >> 32)
    return nullptr;
  std::atomic<std::atomic<uint64_t> *> &slot = chunks[phys >> Chunk_shift];
  std::atomic<uint64_t> *chunk = slot.load(std::memory_order_acquire);
  if (!chunk)
    {
      if (!create)
        return nullptr;
      auto *fresh = new std::atomic<uint64_t>[1u << (Chunk_shift - 2)]();
      if (slot.compare_exchange_strong(chunk, fresh, std::memory_order_acq_rel))
        chunk = fresh;
      else
        delete[] fresh;
    }
  return &chunk[(phys & ((1u << Chunk_shift) - 1)) >> 2];
}

} // namespace

uint64_t epoch_now()
{
  return epoch.load(std::memory_order_relaxed);
}

uint64_t epoch_advance()
{
  uint64_t next = epoch.fetch_add(1, std::memory_order_relaxed) + 1;
  if (next >= Epoch_end)
    fail("rules: 2^56 steps of the epoch: the store stamps would wrap");
  return next;
}

void stamp_store(uint64_t phys, unsigned size, unsigned cpu, bool asleep)
{
  uint64_t stamp = epoch_now() << Epoch_shift | (asleep ? Asleep_bit : 0) | (cpu & Cpu_mask);
  for (uint64_t a = phys & ~3ull; a < phys + size; a += 4)
    if (std::atomic<uint64_t> *w = word_stamp(a, true))
      w->store(stamp, std::memory_order_relaxed);
}

Stamp stamp_of_word(uint64_t phys)
{
  std::atomic<uint64_t> *w = word_stamp(phys, false);
  uint64_t s = w ? w->load(std::memory_order_relaxed) : 0;
  return { s >> Epoch_shift, unsigned(s & Cpu_mask), (s & Asleep_bit) != 0 };
}

} // namespace Rules
