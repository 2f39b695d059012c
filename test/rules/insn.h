#pragma once
// What an instruction means to the rules, read from QEMU's disassembly of it.

#include <stdint.h>

#include <string>

namespace Rules {

enum class Kind
{
  Other,
  Invalidate_all,        // ICIALLU: this CPU's instruction cache
  Invalidate_all_shared, // ICIALLUIS: every CPU's of the Inner Shareable domain
  Invalidate_line,       // ICIMVAU: the line holding the address in `reg`
  Predictor_invalidate,  // BPIALL, BPIALLIS, BPIMVA
  Dsb,                   // DSB, or its CP15 encoding
  Isb,                   // ISB, or its CP15 encoding
  Exception,             // an exception entry or return: SVC, HVC, SMC, ERET, RFE, MOVS PC ...
  Sev,
  Control_write, // SCTLR, HSCTLR or CPACR, from `reg`
  Branch,        // anything else that may write the PC, taken or not
  Wait_event,    // WFE
  Wait_interrupt,
  If_then, // IT: the conditions of the next instructions, in `it`
};

enum class Control
{
  None,
  Sctlr,
  Hsctlr,
  Cpacr,
};

// Condition codes as the architecture numbers them; Always for an instruction without one.
constexpr unsigned Always = 14;

struct Insn
{
  uint64_t vaddr;
  uint64_t phys; // ~0: not in RAM, not checked against stores
  unsigned size;
  Kind kind;
  unsigned cond;   // from the mnemonic; in an IT block the CPU's IT state gives it
  int reg;         // the register an invalidate by address or a control write reads, or -1
  Control control; // which control register a Control_write writes
  bool fp;         // a floating-point or Advanced SIMD instruction
  bool stores;     // an instruction that may store
  std::string it;  // If_then: the condition of each instruction it covers, one per char
  std::string text;
};

// Fills in everything but the addresses and the size.
void decode(const std::string &text, Insn &insn);

} // namespace Rules
