// A QEMU plugin that checks, on every CPU, rules of the architecture that QEMU leaves unchecked:
// it models no caches, no reordering and no event register.
//
//  1. code: a CPU executes no word that any CPU stored after the DSB in front of this CPU's last
//     instruction-cache invalidate that a DSB then completed and a context synchronisation (an
//     ISB, or taking or returning from an exception) then made effective. The invalidate is an
//     ICIALLU; an ICIALLUIS by any CPU, which reaches every CPU of the Inner Shareable domain;
//     or an ICIMVAU of the word's line together with a branch predictor invalidate (BPIALL,
//     BPIALLIS or BPIMVA);
//  2. event: a CPU executes no SEV while a store it made since its last DSB may be incomplete;
//     and no CPU sleeps in a WFE for good or acts before it wakes (events.h);
//  3. context: after writing SCTLR, HSCTLR or CPACR a CPU reaches no branch, no memory access,
//     no wait (WFI, WFE: a CPU that wakes runs on from there) and, after CPACR, no
//     floating-point instruction before an ISB or an exception entry or return;
//  4. icache: a CPU turns its instruction cache on (SCTLR.I or HSCTLR.I set) only after an
//     invalidate of it (ICIALLU or ICIALLUIS, by itself or another CPU) that a DSB completed
//     since the CPU started: a cache that was off may still hold lines of what was there
//     before.
//
// DSB and ISB count in their CP15 encodings too. A conditional instruction counts only where
// its condition passes (IT blocks included).
//
//   qemu-system-arm -singlestep ... -plugin librules.so[,out=FILE][,stall=ADDRESS,stall_ms=N]
//                                                      [,ram=ADDRESS,ram_size=SIZE]
//
// The rules need some registers (conditions, the address of an ICIMVAU, the value of a control
// write, the interrupt masks at a WFE), which QEMU holds exactly only at the start of a
// translation block (registers.h): the plugin refuses a block of more than one instruction.
//
// stall: each CPU but CPU 0 that reaches the instruction at physical ADDRESS waits N ms
// there (100 by default) before it runs it, as a CPU held up by its firmware or its bus
// would: the rules then see whatever other CPUs have done meanwhile.
//
// An instruction's physical address is its host address less the RAM's host-minus-physical
// offset, learnt from the first instruction that runs from RAM with the MMU off. Without ram,
// that is the first instruction; with it, the first at a virtual address inside [ram, ram +
// ram_size), and instructions outside that window (another memory, such as the on-chip RAM
// where a first program runs) are not checked: their offset is another.
//
// At the first breach the plugin writes one line, "rules: RULE: CPU n ...", with the address
// and the instruction (and, for rule 1, the address stored to and the storing CPU), to stderr
// and to FILE, and ends QEMU with status 3; a CPU still asleep in a WFE that it went on from
// is reported when QEMU ends. Addresses are physical: stores are tracked by their physical
// address and instructions by the physical address of their bytes, so code run with the MMU
// on (at virtual addresses) is checked against the stores that wrote it; an ICIMVAU names a
// line by its virtual address.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <unordered_map>

#include "events.h"
#include "insn.h"
#include "qemu_plugin_api.h"
#include "registers.h"
#include "report.h"
#include "stamps.h"

extern "C" {
__attribute__((visibility("default"))) int qemu_plugin_version = 1;
__attribute__((visibility("default"))) int
qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv);
}

namespace {

using namespace Rules;

// The smallest instruction-cache line of the Cortex-A7, A9 and A15: an ICIMVAU covers that much.
constexpr uint64_t Line_bytes = 32;
constexpr uint32_t Sctlr_i = 0x1000;
constexpr uint32_t Psr_i_f = 0xc0;

// A line invalidated by address: issued, completed by a DSB, then made effective by a context
// synchronisation, for the stores below `effective`.
struct Line
{
  enum Stage
  {
    Issued,
    Done,
    Synced
  } stage;
  uint64_t level;
  uint64_t effective;
};

// Per CPU; each CPU's callbacks run on its own thread. Levels are epochs: a store stamped with
// an epoch below a level is one that the DSB which set the level found complete.
struct Cpu
{
  std::atomic<bool> started{ false };
  // Rule 1.
  uint64_t completed = 1;     // at this CPU's last DSB
  uint64_t issued = 0;        // invalidates of the whole cache since that DSB
  uint64_t issued_shared = 0; // ... of them broadcast
  uint64_t done = 0;          // invalidates a DSB completed, for the next synchronisation
  uint64_t synced = 1;
  std::atomic<uint64_t> remote_done{ 0 }; // broadcast by other CPUs and completed
  uint64_t predictor_issued = 0;
  uint64_t predictor_done = 0;
  std::unordered_map<uint64_t, Line> lines; // by the line's virtual address
  unsigned lines_issued = 0, lines_done = 0;
  // Rule 2.
  bool stored_since_dsb = false;
  // Rule 3: the control write not yet followed by an ISB, and the CPACR write among them.
  const Insn *pending_write = nullptr;
  const Insn *cpacr_write = nullptr;
  uint64_t next_vaddr = 0; // where the instruction after the last one lies
  // Rule 4.
  std::atomic<bool> icache_clean{ false };
  // The conditions of an IT block's instructions still to come, and where the next lies.
  std::string it;
  size_t it_pos = 0;
  uint64_t it_next = 0;
};

// Never destroyed: QEMU may end while CPUs still run.
Cpu *const cpus = new Cpu[Max_cpus];

// Host address minus physical address of RAM, learnt from the first instruction that runs
// with the MMU off from RAM (the first inside [ram_base, ram_base + ram_size) where given).
std::atomic<bool> calibrated{ false };
std::atomic<intptr_t> host_minus_phys{ 0 };
uint64_t ram_base = 0, ram_size = ~0ull;

bool in_ram(uint64_t address)
{
  return address >= ram_base && address - ram_base < ram_size;
}

uint64_t stall_at = ~0ull;
unsigned stall_ms = 100;

void check_code(unsigned cpu, const Cpu &c, const Insn &i)
{
  if (i.phys == ~0ull)
    return;
  for (uint64_t a = i.phys & ~3ull; a < i.phys + i.size; a += 4)
    {
      Stamp s = stamp_of_word(a);
      if (!s.epoch || s.epoch < c.synced)
        continue;
      uint64_t va = i.vaddr + a - i.phys;
      auto line = c.lines.find(va & ~(Line_bytes - 1));
      if (line != c.lines.end() && line->second.stage == Line::Synced
          && s.epoch < line->second.effective)
        continue;
      breach("code", cpu,
             "executed " + at(i) + ": the word at " + hex(a) + " was stored by CPU "
                 + std::to_string(s.cpu)
                 + " after this CPU's last DSB, instruction-cache invalidate, DSB and ISB (or "
                   "exception entry or return)");
    }
}

void dsb(Cpu &c)
{
  c.completed = epoch_advance();
  c.stored_since_dsb = false;
  if (c.issued)
    {
      c.done = std::max(c.done, c.issued);
      c.icache_clean = true;
      c.issued = 0;
    }
  if (c.issued_shared)
    {
      for (Cpu *o = cpus; o < cpus + Max_cpus; ++o)
        if (o != &c && o->started)
          {
            uint64_t was = o->remote_done.load();
            while (was < c.issued_shared
                   && !o->remote_done.compare_exchange_weak(was, c.issued_shared))
              ;
            o->icache_clean = true;
          }
      c.issued_shared = 0;
    }
  if (c.lines_issued)
    for (auto &l : c.lines)
      if (l.second.stage == Line::Issued)
        l.second.stage = Line::Done, ++c.lines_done;
  c.lines_issued = 0;
  c.predictor_done = std::max(c.predictor_done, c.predictor_issued);
  c.predictor_issued = 0;
}

// An ISB, or an exception entry or return.
void synchronise(Cpu &c)
{
  c.synced = std::max({ c.synced, c.done, c.remote_done.load() });
  if (c.lines_done)
    for (auto &l : c.lines)
      if (l.second.stage == Line::Done)
        l.second = { Line::Synced, l.second.level, std::min(l.second.level, c.predictor_done) };
  c.lines_done = 0;
  for (auto l = c.lines.begin(); l != c.lines.end();)
    if (l->second.stage == Line::Synced && l->second.effective <= c.synced)
      l = c.lines.erase(l);
    else
      ++l;
  c.pending_write = c.cpacr_write = nullptr;
}

// The condition an instruction runs under: its own, or the one its IT block gives it.
unsigned condition(Cpu &c, const Insn &i)
{
  unsigned cond = i.cond;
  if (c.it.empty())
    return cond;
  if (i.vaddr != c.it_next)
    {
      c.it.clear();
      return cond;
    }
  if (cond == Always)
    cond = unsigned(c.it[c.it_pos]);
  c.it_next += i.size;
  if (++c.it_pos == c.it.size())
    c.it.clear();
  return cond;
}

void check_context(unsigned cpu, const Cpu &c, const Insn &i, bool runs)
{
  if (runs && (i.kind == Kind::Isb || i.kind == Kind::Exception))
    return;
  const std::string after = "' at " + hex(c.pending_write->vaddr) + " before an ISB";
  if (i.fp && c.cpacr_write)
    breach("context", cpu,
           "executed a floating-point instruction " + at(i) + " after '" + c.cpacr_write->text
               + "' at " + hex(c.cpacr_write->vaddr) + " before an ISB");
  bool waits = runs && (i.kind == Kind::Wait_event || i.kind == Kind::Wait_interrupt);
  if (i.kind == Kind::Branch || i.kind == Kind::Exception || waits || i.vaddr != c.next_vaddr)
    breach("context", cpu,
           std::string(waits ? "reached a wait " : "reached a branch ") + at(i) + " after '"
               + c.pending_write->text + after);
}

void on_insn(unsigned int cpu, void *udata)
{
  const Insn &i = *static_cast<const Insn *>(udata);
  Cpu &c = cpus[cpu % Max_cpus];
  if (!c.started)
    {
      event_start(cpu);
      c.started = true;
    }
  event_begin(cpu, i);
  if (i.phys == stall_at && i.phys != ~0ull && cpu != 0)
    usleep(stall_ms * 1000);
  check_code(cpu, c, i);

  Registers regs = {};
  bool have_regs = false;
  auto registers = [&]() -> const Registers & {
    if (!have_regs)
      regs = registers_of(cpu);
    have_regs = true;
    return regs;
  };
  unsigned cond = condition(c, i);
  bool acts = i.kind != Kind::Other && i.kind != Kind::Branch && i.kind != Kind::If_then;
  bool runs = !acts || cond == Always || passes(cond, registers().psr);
  if (c.pending_write)
    check_context(cpu, c, i, runs);
  c.next_vaddr = i.vaddr + i.size;
  if (!runs)
    return;
  if (acts && i.kind != Kind::Wait_event && i.kind != Kind::Sev)
    event_went_on(cpu, i);

  switch (i.kind)
    {
    case Kind::Invalidate_all_shared:
      c.issued_shared = std::max(c.issued_shared, c.completed);
      [[fallthrough]];
    case Kind::Invalidate_all:
      c.issued = std::max(c.issued, c.completed);
      break;
    case Kind::Invalidate_line:
      if (i.reg >= 0)
        {
          uint64_t line = registers().r[i.reg] & ~(Line_bytes - 1);
          auto found = c.lines.find(line);
          if (found != c.lines.end() && found->second.stage == Line::Done)
            --c.lines_done;
          if (found == c.lines.end() || found->second.stage != Line::Issued)
            ++c.lines_issued;
          c.lines[line] = { Line::Issued, c.completed, 0 };
        }
      break;
    case Kind::Predictor_invalidate:
      c.predictor_issued = std::max(c.predictor_issued, c.completed);
      break;
    case Kind::Dsb:
      dsb(c);
      break;
    case Kind::Isb:
    case Kind::Exception:
      synchronise(c);
      break;
    case Kind::Sev:
      if (c.stored_since_dsb)
        breach("event", cpu, "executed " + at(i) + " with a store since its last DSB");
      event_sev(cpu, i);
      break;
    case Kind::Control_write:
      c.pending_write = &i;
      if (i.control == Control::Cpacr)
        c.cpacr_write = &i;
      else if (i.reg >= 0 && (registers().r[i.reg] & Sctlr_i) && !c.icache_clean)
        breach("icache", cpu,
               "turned its instruction cache on " + at(i)
                   + " with no instruction-cache invalidate (ICIALLU or ICIALLUIS, then DSB) "
                     "completed since it started: the cache may hold lines of what was there "
                     "before");
      break;
    case Kind::Wait_event:
      event_wfe(cpu, i, (registers().psr & Psr_i_f) != Psr_i_f);
      break;
    case Kind::If_then:
      c.it = i.it;
      c.it_pos = 0;
      c.it_next = i.vaddr + i.size;
      break;
    default:
      break;
    }
}

void on_mem(unsigned int cpu, qemu_plugin_meminfo_t info, uint64_t vaddr, void *udata)
{
  const Insn &i = *static_cast<const Insn *>(udata);
  Cpu &c = cpus[cpu % Max_cpus];
  if (c.pending_write)
    breach("context", cpu,
           "made a memory access " + at(i) + " after '" + c.pending_write->text + "' at "
               + hex(c.pending_write->vaddr) + " before an ISB");
  bool store = qemu_plugin_mem_is_store(info);
  if (!store && !event_loads_watched())
    return;
  bool asleep = store && event_store(cpu, i);
  if (store)
    c.stored_since_dsb = true;
  const qemu_plugin_hwaddr *hw = qemu_plugin_get_hwaddr(info, vaddr);
  if (!hw || qemu_plugin_hwaddr_is_io(hw))
    return;
  uint64_t phys = qemu_plugin_hwaddr_phys_addr(hw);
  unsigned size = 1u << qemu_plugin_mem_size_shift(info);
  if (store)
    stamp_store(phys, size, cpu, asleep);
  else
    for (uint64_t a = phys & ~3ull; a < phys + size; a += 4)
      event_load(cpu, i, a);
}

void on_translate(qemu_plugin_id_t, qemu_plugin_tb *tb)
{
  size_t n = qemu_plugin_tb_n_insns(tb);
  if (n > 1)
    fail("rules: QEMU translated a block of " + std::to_string(n)
         + " instructions: run it with -singlestep, which the checker needs to read registers");
  for (size_t k = 0; k < n; ++k)
    {
      qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, k);
      // Kept for as long as QEMU may run the translation: never freed.
      Insn *i = new Insn;
      i->vaddr = qemu_plugin_insn_vaddr(insn);
      i->size = unsigned(qemu_plugin_insn_size(insn));
      char *text = qemu_plugin_insn_disas(insn);
      decode(text ? text : "?", *i);
      free(text);
      intptr_t host = reinterpret_cast<intptr_t>(qemu_plugin_insn_haddr(insn));
      bool expected = false;
      if (host && in_ram(i->vaddr) && calibrated.compare_exchange_strong(expected, true))
        host_minus_phys = host - intptr_t(i->vaddr);
      i->phys = ~0ull;
      if (host && calibrated.load())
        {
          uint64_t phys = uint64_t(host - host_minus_phys.load());
          if (in_ram(phys))
            i->phys = phys;
        }
      qemu_plugin_register_vcpu_insn_exec_cb(insn, on_insn, QEMU_PLUGIN_CB_NO_REGS, i);
      qemu_plugin_register_vcpu_mem_cb(insn, on_mem, QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_MEM_RW, i);
    }
}

void at_end(qemu_plugin_id_t, void *)
{
  event_exit();
}

} // namespace

int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *, int argc, char **argv)
{
  for (int k = 0; k < argc; ++k)
    {
      if (!strncmp(argv[k], "out=", 4))
        out_path = strdup(argv[k] + 4);
      else if (!strncmp(argv[k], "stall=", 6))
        stall_at = strtoull(argv[k] + 6, nullptr, 0);
      else if (!strncmp(argv[k], "stall_ms=", 9))
        stall_ms = unsigned(strtoul(argv[k] + 9, nullptr, 0));
      else if (!strncmp(argv[k], "ram=", 4))
        ram_base = strtoull(argv[k] + 4, nullptr, 0);
      else if (!strncmp(argv[k], "ram_size=", 9))
        ram_size = strtoull(argv[k] + 9, nullptr, 0);
      else
        {
          fprintf(stderr, "rules: unknown argument %s\n", argv[k]);
          return -1;
        }
    }
  if (!registers_init())
    return -1;
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, at_end, nullptr);
  return 0;
}
