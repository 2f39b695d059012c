// Host stand-ins of the CPU operations: they record the request; halting throws.
#include "cpu.h"
#include "host_cpu.h"

#include <stdint.h>

#include <stdexcept>
#include <string>

namespace Host {

Cpu_log &cpu_log()
{
  static Cpu_log log;
  return log;
}

} // namespace Host

namespace Cpu {

void spin_forever()
{
  throw Host::Cpu_halted();
}

unsigned long mode()
{
  return Host::cpu_log().mode;
}

unsigned long read_id(Id_reg reg)
{
  if (Host::cpu_log().on_read_id)
    Host::cpu_log().on_read_id(reg);
  auto const &regs = Host::cpu_log().id_regs;
  auto i = regs.find(reg);
  return i == regs.end() ? 0 : i->second;
}

void leave_hyp()
{
  ++Host::cpu_log().leave_hyp_calls;
  Host::cpu_log().mode = Mode_svc;
}

void smc(unsigned long function_id)
{
  Host::cpu_log().smc_calls.push_back(function_id);
}

void call_entry(unsigned long entry)
{
  Host::cpu_log().entries_called.push_back(entry);
  if (Host::cpu_log().on_call_entry)
    Host::cpu_log().on_call_entry(entry);
}

// The block operations take 8-byte aligned pointers. On the board, with the MMU off, their
// accesses fault at a pointer off a word boundary; the host's would go through, so the
// stand-ins refuse any pointer the interface does not allow.
static void check_aligned(char const *what, void const *a, void const *b, size_t blocks)
{
  if (blocks && (reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) & 7)
    throw std::runtime_error(std::string(what) + " on a pointer off an 8-byte boundary");
}

void copy_word_blocks(uint64_t *d, uint64_t const *s, size_t blocks)
{
  check_aligned("copy_word_blocks", d, s, blocks);
  copy_word_blocks_int(d, s, blocks);
}

void copy_word_blocks_down(uint64_t *d, uint64_t const *s, size_t blocks)
{
  check_aligned("copy_word_blocks_down", d, s, blocks);
  copy_word_blocks_down_int(d, s, blocks);
}

void fill_word_blocks(uint64_t *d, uint64_t word, size_t blocks)
{
  check_aligned("fill_word_blocks", d, d, blocks);
  fill_word_blocks_int(d, word, blocks);
}

} // namespace Cpu
