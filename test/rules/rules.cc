// A QEMU plugin that checks three rules of the architecture that QEMU, which models no caches
// and no reordering, leaves unchecked, on every CPU:
//
//  1. code: a CPU executes no word that any CPU stored after that CPU's last DSB, instruction-
//     cache invalidate (ICIALLU or ICIALLUIS), DSB and ISB (the first DSB completes the stores
//     the invalidate is to cover);
//  2. event: a CPU executes no SEV while a store it made since its last DSB may be incomplete;
//  3. context: after writing SCTLR, HSCTLR or CPACR a CPU reaches no branch, no memory
//     access and no wait (WFI, WFE: a CPU that wakes runs on from there) before an ISB.
//
//   qemu-system-arm ... -plugin librules.so[,out=FILE][,stall=ADDRESS,stall_ms=N]
//
// stall: each CPU but CPU 0 that reaches the instruction at physical ADDRESS waits N ms
// there (100 by default) before it runs it, as a CPU held up by its firmware or its bus
// would: the rules then see whatever other CPUs have done meanwhile.
//
// At the first breach the plugin writes one line, "rules: RULE: CPU n ...", with the address
// and the instruction (and, for rule 1, the address stored to and the storing CPU), to stderr
// and to FILE, and ends QEMU with status 3. Addresses are physical: stores are tracked by
// their physical address and instructions by the physical address of their bytes, so code run
// with the MMU on (at virtual addresses) is checked against the stores that wrote it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "qemu_plugin_api.h"

extern "C" {
__attribute__((visibility("default"))) int qemu_plugin_version = 1;
__attribute__((visibility("default"))) int
qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv);
}

namespace {

constexpr unsigned Max_cpus = 64;

// What an instruction means to the rules, from its disassembly.
enum class Kind
{
  Other,
  Invalidate, // ICIALLU, ICIALLUIS
  Dsb,
  Isb,
  Sev,
  Control_write, // SCTLR, HSCTLR, CPACR
  Branch,        // anything that may write the PC, taken or not
  Wait,          // WFI, WFE
};

struct Insn
{
  uint64_t vaddr;
  uint64_t phys; // ~0: not in RAM, not checked against stores
  unsigned size;
  Kind kind;
  std::string text;
};

// Per CPU; each CPU's callbacks run on its own thread.
struct Cpu
{
  // Rule 1: the epoch a store must be older than; stores older than `completed` were complete
  // at this CPU's last DSB; an invalidate in progress.
  uint32_t synced = 1;
  uint32_t completed = 1;
  uint32_t invalidated = 0; // `completed` at the last invalidate, 0: none pending
  bool dsb_since_invalidate = false;
  // Rule 2.
  bool stored_since_dsb = false;
  // Rule 3: the control write not yet followed by an ISB.
  const Insn *pending_write = nullptr;
  uint64_t next_vaddr = 0; // where the instruction after the last one lies
};

Cpu cpus[Max_cpus];

// Every store is stamped with the epoch, which each DSB advances, and the storing CPU: a word
// whose stamp is not older than a CPU's `synced` was stored after the DSB in front of that
// CPU's last complete invalidate. 4 KiB-word chunks, allocated on first store; 0: never stored.
constexpr unsigned Chunk_shift = 16; // 64 KiB of memory per chunk
constexpr unsigned Cpu_bits = 6;
std::atomic<uint32_t> epoch{ 1 };
std::atomic<std::atomic<uint32_t> *> chunks[1u << (32 - Chunk_shift)];

// Host address minus physical address of RAM, learnt from the first instruction, which runs
// with the MMU off from RAM.
std::atomic<bool> calibrated{ false };
std::atomic<intptr_t> host_minus_phys{ 0 };

std::mutex report_lock;
std::string out_path;
uint64_t stall_at = ~0ull;
unsigned stall_ms = 100;

[[noreturn]] void breach(const char *rule, unsigned cpu, const std::string &what)
{
  std::lock_guard<std::mutex> hold(report_lock);
  std::string line = "rules: " + std::string(rule) + ": CPU " + std::to_string(cpu) + " " + what + "\n";
  fputs(line.c_str(), stderr);
  fflush(stderr);
  if (!out_path.empty())
    if (FILE *f = fopen(out_path.c_str(), "a"))
      {
        fputs(line.c_str(), f);
        fclose(f);
      }
  _exit(3);
}

std::string hex(uint64_t v)
{
  char b[24];
  snprintf(b, sizeof b, "0x%08llx", (unsigned long long)v);
  return b;
}

std::string at(const Insn &i)
{
  return "at " + hex(i.vaddr) + (i.phys != i.vaddr && i.phys != ~0ull ? " (" + hex(i.phys) + ")" : "")
         + " '" + i.text + "'";
}

std::atomic<uint32_t> *word_stamp(uint64_t phys, bool create)
{
  if (phys >> 32)
    return nullptr;
  std::atomic<std::atomic<uint32_t> *> &slot = chunks[phys >> Chunk_shift];
  std::atomic<uint32_t> *chunk = slot.load(std::memory_order_acquire);
  if (!chunk)
    {
      if (!create)
        return nullptr;
      auto *fresh = new std::atomic<uint32_t>[1u << (Chunk_shift - 2)]();
      if (slot.compare_exchange_strong(chunk, fresh, std::memory_order_acq_rel))
        chunk = fresh;
      else
        delete[] fresh;
    }
  return &chunk[(phys & ((1u << Chunk_shift) - 1)) >> 2];
}

// The operands after the mnemonic, and the mnemonic without condition or width suffix.
bool starts(const std::string &s, const char *p)
{
  return s.compare(0, strlen(p), p) == 0;
}

const char *const Conditions[] = { "",   "eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl",
                                   "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le", "al" };

// Whether `mnemonic` is `base` with a condition suffix (none included) and an optional
// ".w"/".n" width suffix.
bool is(const std::string &mnemonic, const char *base)
{
  std::string m = mnemonic;
  if (m.size() > 2 && (m.compare(m.size() - 2, 2, ".w") == 0 || m.compare(m.size() - 2, 2, ".n") == 0))
    m.resize(m.size() - 2);
  for (const char *c : Conditions)
    if (m == std::string(base) + c)
      return true;
  return false;
}

Kind classify(const std::string &text)
{
  size_t space = text.find(' ');
  std::string mnemonic = text.substr(0, space);
  std::string operands = space == std::string::npos ? "" : text.substr(space + 1);
  while (!operands.empty() && operands.back() == ' ')
    operands.pop_back();
  // The coprocessor writes: "mcr p15, #OPC1, Rt, CRn, CRm, #OPC2".
  if (mnemonic == "mcr")
    {
      size_t rt_end = operands.find(", ", strlen("p15, #0, "));
      std::string reg = rt_end == std::string::npos ? "" : operands.substr(rt_end + 2);
      std::string opc1 = operands.substr(0, strlen("p15, #0"));
      if (opc1 == "p15, #0" && (reg == "c7, c5, #0" || reg == "c7, c1, #0"))
        return Kind::Invalidate;
    }
  if (is(mnemonic, "mcr"))
    {
      size_t rt_end = operands.find(", ", strlen("p15, #0, "));
      std::string reg = rt_end == std::string::npos ? "" : operands.substr(rt_end + 2);
      std::string opc1 = operands.substr(0, strlen("p15, #0"));
      if ((opc1 == "p15, #0" || opc1 == "p15, #4") && reg == "c1, c0, #0")
        return Kind::Control_write;
      if (opc1 == "p15, #0" && reg == "c1, c0, #2")
        return Kind::Control_write;
      return Kind::Other;
    }
  if (is(mnemonic, "dsb"))
    return Kind::Dsb;
  if (is(mnemonic, "isb"))
    return Kind::Isb;
  if (is(mnemonic, "sev"))
    return Kind::Sev;
  if (is(mnemonic, "wfi") || is(mnemonic, "wfe"))
    return Kind::Wait;
  for (const char *b : { "b", "bl", "bx", "blx", "bxj", "cbz", "cbnz", "tbb", "tbh", "eret", "svc",
                         "smc", "hvc", "rfe", "rfeia", "rfedb", "udf" })
    if (is(mnemonic, b))
      return Kind::Branch;
  // Anything else that writes the PC: PC as the first operand, or in a register list.
  if (starts(operands, "pc,") || operands == "pc" || operands.find("pc}") != std::string::npos)
    return Kind::Branch;
  return Kind::Other;
}

void on_store(unsigned cpu, uint64_t phys, unsigned size)
{
  uint32_t stamp = (epoch.load(std::memory_order_relaxed) << Cpu_bits) | cpu;
  for (uint64_t a = phys & ~3ull; a < phys + size; a += 4)
    if (std::atomic<uint32_t> *w = word_stamp(a, true))
      w->store(stamp, std::memory_order_relaxed);
}

void on_mem(unsigned int cpu, qemu_plugin_meminfo_t info, uint64_t vaddr, void *udata)
{
  Cpu &c = cpus[cpu % Max_cpus];
  if (c.pending_write)
    breach("context", cpu,
           "made a memory access " + at(*static_cast<const Insn *>(udata)) + " after '"
               + c.pending_write->text + "' at " + hex(c.pending_write->vaddr) + " before an ISB");
  if (!qemu_plugin_mem_is_store(info))
    return;
  c.stored_since_dsb = true;
  const qemu_plugin_hwaddr *hw = qemu_plugin_get_hwaddr(info, vaddr);
  if (!hw || qemu_plugin_hwaddr_is_io(hw))
    return;
  on_store(cpu, qemu_plugin_hwaddr_phys_addr(hw), 1u << qemu_plugin_mem_size_shift(info));
}

void check_code(unsigned cpu, const Cpu &c, const Insn &i)
{
  if (i.phys == ~0ull)
    return;
  for (uint64_t a = i.phys & ~3ull; a < i.phys + i.size; a += 4)
    {
      std::atomic<uint32_t> *w = word_stamp(a, false);
      uint32_t stamp = w ? w->load(std::memory_order_relaxed) : 0;
      if (stamp && (stamp >> Cpu_bits) >= c.synced)
        breach("code", cpu,
               "executed " + at(i) + ": the word at " + hex(a) + " was stored by CPU "
                   + std::to_string(stamp & ((1u << Cpu_bits) - 1))
                   + " after this CPU's last DSB, instruction-cache invalidate, DSB and ISB");
    }
}

void on_insn(unsigned int cpu, void *udata)
{
  const Insn &i = *static_cast<const Insn *>(udata);
  Cpu &c = cpus[cpu % Max_cpus];
  if (i.phys == stall_at && cpu != 0)
    usleep(stall_ms * 1000);
  check_code(cpu, c, i);
  if (c.pending_write)
    {
      if (i.kind == Kind::Isb)
        c.pending_write = nullptr;
      else if (i.kind == Kind::Branch || i.kind == Kind::Wait || i.vaddr != c.next_vaddr)
        breach("context", cpu,
               std::string(i.kind == Kind::Wait ? "reached a wait " : "reached a branch ") + at(i)
                   + " after '" + c.pending_write->text + "' at "
                   + hex(c.pending_write->vaddr) + " before an ISB");
    }
  c.next_vaddr = i.vaddr + i.size;
  switch (i.kind)
    {
    case Kind::Invalidate:
      c.invalidated = c.completed;
      c.dsb_since_invalidate = false;
      break;
    case Kind::Dsb:
      c.completed = epoch.fetch_add(1, std::memory_order_relaxed) + 1;
      c.stored_since_dsb = false;
      if (c.invalidated)
        c.dsb_since_invalidate = true;
      break;
    case Kind::Isb:
      if (c.invalidated && c.dsb_since_invalidate)
        {
          c.synced = c.invalidated;
          c.invalidated = 0;
        }
      break;
    case Kind::Sev:
      if (c.stored_since_dsb)
        breach("event", cpu, "executed " + at(i) + " with a store since its last DSB");
      break;
    case Kind::Control_write:
      c.pending_write = &i;
      break;
    default:
      break;
    }
}

void on_translate(qemu_plugin_id_t, qemu_plugin_tb *tb)
{
  size_t n = qemu_plugin_tb_n_insns(tb);
  for (size_t k = 0; k < n; ++k)
    {
      qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, k);
      // Kept for as long as QEMU may run the translation: never freed.
      Insn *i = new Insn;
      i->vaddr = qemu_plugin_insn_vaddr(insn);
      i->size = unsigned(qemu_plugin_insn_size(insn));
      char *text = qemu_plugin_insn_disas(insn);
      i->text = text ? text : "?";
      free(text);
      i->kind = classify(i->text);
      intptr_t host = reinterpret_cast<intptr_t>(qemu_plugin_insn_haddr(insn));
      bool expected = false;
      if (host && calibrated.compare_exchange_strong(expected, true))
        host_minus_phys = host - intptr_t(i->vaddr);
      i->phys = host ? uint64_t(host - host_minus_phys.load()) : ~0ull;
      qemu_plugin_register_vcpu_insn_exec_cb(insn, on_insn, QEMU_PLUGIN_CB_NO_REGS, i);
      qemu_plugin_register_vcpu_mem_cb(insn, on_mem, QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_MEM_RW, i);
    }
}

} // namespace

int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *, int argc, char **argv)
{
  for (int k = 0; k < argc; ++k)
    {
      if (!strncmp(argv[k], "out=", 4))
        out_path = argv[k] + 4;
      else if (!strncmp(argv[k], "stall=", 6))
        stall_at = strtoull(argv[k] + 6, nullptr, 0);
      else if (!strncmp(argv[k], "stall_ms=", 9))
        stall_ms = unsigned(strtoul(argv[k] + 9, nullptr, 0));
      else
        {
          fprintf(stderr, "rules: unknown argument %s\n", argv[k]);
          return -1;
        }
    }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  return 0;
}
