// A QEMU plugin that traces a boot for the benchmarks: it counts every instruction the CPU
// executes, the load and store instructions that reach RAM with the bytes they move, every
// byte stored to device registers and the console's characters, and at each marked address
// (the first instruction of a boot stage) writes the counts so far, so that the difference of
// two marks is the cost of the stage in between. Counting ends at the stop address, the
// kernel's first instruction.
//
//   qemu-system-arm ... -plugin libboot_trace.so,config=FILE,out=FILE
//
// FILE of config, one item a line:
//   mark ADDRESS NAME   an address to report at, every time it is executed
//   stop ADDRESS        report and stop counting when this address is first executed
//   own BEGIN END       the loader's own range [BEGIN, END): its code, data and stack
//   ram BASE SIZE       the board's RAM, whose bytes are followed to find stores to bytes
//                       stored to before (required)
//   console ADDRESS     the console UART's transmit register: each store to it is one
//                       character sent
//   func BEGIN SIZE NAME a function, whose executed instructions are counted
// Each line of out: "hit NAME N INSNS RAM OWN AGAIN IO LOADS LOADED STORES TX" at the Nth
// execution of a mark (N from 1), "stop - 1 ..." at the stop address and "end - 1 ..." when
// QEMU exits. INSNS is the number of instructions executed before the one at the address, RAM
// the bytes stored to RAM, OWN the part of RAM inside the loader's own range, AGAIN the part
// outside it that went to bytes stored to before, IO the bytes stored to device registers,
// LOADS and STORES the executed instructions that loaded from or stored to RAM, LOADED the
// bytes they loaded, TX the stores to the console's transmit register. Memory is whatever
// QEMU does not model as a device (RAM and on-chip RAM); an instruction counts once however
// many accesses it makes (an LDM or STM of n registers is one instruction moving 4n bytes,
// a VLDM or VSTM of n doubleword registers one moving 8n), and once as a load and once as a
// store if it does both. At the stop address, one line "func NAME INSNS" follows for every
// function that ran, INSNS the instructions executed inside it until then.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "qemu_plugin_api.h"

extern "C" {
__attribute__((visibility("default"))) int qemu_plugin_version = 1;
__attribute__((visibility("default"))) int
qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv);
}

namespace {

// The board's RAM window (the config's "ram" line), tracked byte by byte to find stores to
// bytes stored to before.
uint64_t ram_base = 0, ram_size = 0;

// Marks reported more often than this are counted but no longer written.
constexpr unsigned Max_hits_written = 64;

struct Mark
{
  std::string name;
  unsigned hits = 0;
};

struct Function
{
  uint64_t begin, size;
  std::string name;
  uint64_t insns = 0;
};

struct Insn
{
  int mark = -1;     // index into marks, -1 for none
  int function = -1; // index into functions, -1 for none
  bool stop = false;
};

struct Counts
{
  uint64_t insns = 0, ram = 0, own = 0, again = 0, io = 0;
  uint64_t loads = 0, loaded = 0, stores = 0, tx = 0;
};

std::vector<Mark> marks;
std::vector<Function> functions; // sorted by begin once read
std::unordered_map<uint64_t, int> mark_at;
uint64_t stop_at = ~0ull;
uint64_t own_begin = 0, own_end = 0;
uint64_t console_at = ~0ull;
std::unordered_map<uint64_t, Insn> insns; // by address; nodes stay put
std::vector<uint8_t> written;             // one bit per byte of the RAM window
Counts counts;
// The number (counts.insns, from 1) of the last instruction counted as a load and as a store:
// an instruction's accesses all come after its own callback, which numbers it.
uint64_t load_counted = 0, store_counted = 0;
bool stopped = false;
FILE *out;

void write_line(const char *kind, const char *name, unsigned n)
{
  fprintf(out, "%s %s %u %llu %llu %llu %llu %llu %llu %llu %llu %llu\n", kind, name, n,
          (unsigned long long)counts.insns, (unsigned long long)counts.ram,
          (unsigned long long)counts.own, (unsigned long long)counts.again,
          (unsigned long long)counts.io, (unsigned long long)counts.loads,
          (unsigned long long)counts.loaded, (unsigned long long)counts.stores,
          (unsigned long long)counts.tx);
  fflush(out);
}

void on_insn(unsigned int, void *udata)
{
  if (stopped)
    return;
  const Insn *i = static_cast<const Insn *>(udata);
  if (i->mark >= 0)
    {
      Mark &m = marks[i->mark];
      if (++m.hits <= Max_hits_written)
        write_line("hit", m.name.c_str(), m.hits);
    }
  if (i->stop)
    {
      write_line("stop", "-", 1);
      for (const Function &f : functions)
        if (f.insns)
          fprintf(out, "func %s %llu\n", f.name.c_str(), (unsigned long long)f.insns);
      fflush(out);
      stopped = true;
      return;
    }
  ++counts.insns;
  if (i->function >= 0)
    ++functions[i->function].insns;
}

// The function that holds addr, -1 for none.
int function_at(uint64_t addr)
{
  auto after = std::upper_bound(functions.begin(), functions.end(), addr,
                                [](uint64_t a, const Function &f) { return a < f.begin; });
  if (after == functions.begin())
    return -1;
  --after;
  return addr - after->begin < after->size ? int(after - functions.begin()) : -1;
}

void note_ram_store(uint64_t addr, unsigned size)
{
  counts.ram += size;
  for (unsigned k = 0; k < size; ++k)
    {
      uint64_t a = addr + k;
      if (a >= own_begin && a < own_end)
        {
          ++counts.own;
          continue;
        }
      if (a < ram_base || a - ram_base >= ram_size)
        continue;
      if (written.empty())
        written.assign(ram_size / 8, 0);
      uint64_t o = a - ram_base;
      uint8_t bit = uint8_t(1u << (o & 7));
      if (written[o >> 3] & bit)
        ++counts.again;
      written[o >> 3] |= bit;
    }
}

void on_mem(unsigned int, qemu_plugin_meminfo_t info, uint64_t vaddr, void *)
{
  if (stopped)
    return;
  unsigned size = 1u << qemu_plugin_mem_size_shift(info);
  bool const store = qemu_plugin_mem_is_store(info);
  // The loader runs with the MMU off: virtual addresses are physical ones.
  const qemu_plugin_hwaddr *hw = qemu_plugin_get_hwaddr(info, vaddr);
  if (hw && qemu_plugin_hwaddr_is_io(hw))
    {
      if (store)
        {
          counts.io += size;
          if (vaddr == console_at)
            ++counts.tx;
        }
      return;
    }
  if (!store)
    {
      counts.loaded += size;
      if (load_counted != counts.insns)
        load_counted = counts.insns, ++counts.loads;
      return;
    }
  if (store_counted != counts.insns)
    store_counted = counts.insns, ++counts.stores;
  note_ram_store(vaddr, size);
}

void on_translate(qemu_plugin_id_t, qemu_plugin_tb *tb)
{
  size_t n = qemu_plugin_tb_n_insns(tb);
  for (size_t k = 0; k < n; ++k)
    {
      qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, k);
      uint64_t addr = qemu_plugin_insn_vaddr(insn);
      auto found = insns.find(addr);
      if (found == insns.end())
        {
          Insn i;
          auto m = mark_at.find(addr);
          if (m != mark_at.end())
            i.mark = m->second;
          i.stop = addr == stop_at;
          i.function = function_at(addr);
          found = insns.emplace(addr, i).first;
        }
      qemu_plugin_register_vcpu_insn_exec_cb(insn, on_insn, QEMU_PLUGIN_CB_NO_REGS, &found->second);
      qemu_plugin_register_vcpu_mem_cb(insn, on_mem, QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_MEM_RW,
                                       nullptr);
    }
}

void on_exit(qemu_plugin_id_t, void *)
{
  if (out)
    {
      write_line("end", "-", 1);
      fclose(out);
      out = nullptr;
    }
}

bool read_config(const char *path)
{
  FILE *f = fopen(path, "r");
  if (!f)
    {
      fprintf(stderr, "boot_trace: cannot open %s\n", path);
      return false;
    }
  char line[512];
  unsigned number = 0;
  bool ok = true;
  while (ok && fgets(line, sizeof line, f))
    {
      ++number;
      char kind[16], name[256];
      unsigned long long a, b;
      if (sscanf(line, "%15s", kind) != 1 || kind[0] == '#')
        continue;
      if (!strcmp(kind, "mark") && sscanf(line, "mark %lli %255s", &a, name) == 2)
        {
          if (mark_at.count(a))
            {
              fprintf(stderr, "boot_trace: %s:%u: a second mark at %#llx\n", path, number, a);
              ok = false;
            }
          mark_at[a] = int(marks.size());
          marks.push_back(Mark{ name });
        }
      else if (!strcmp(kind, "stop") && sscanf(line, "stop %lli", &a) == 1)
        stop_at = a;
      else if (!strcmp(kind, "own") && sscanf(line, "own %lli %lli", &a, &b) == 2 && a <= b)
        own_begin = a, own_end = b;
      else if (!strcmp(kind, "console") && sscanf(line, "console %lli", &a) == 1)
        console_at = a;
      else if (!strcmp(kind, "func") && sscanf(line, "func %lli %lli %255s", &a, &b, name) == 3)
        functions.push_back(Function{ a, b, name });
      else if (!strcmp(kind, "ram") && sscanf(line, "ram %lli %lli", &a, &b) == 2 && b > 0
               && b % 8 == 0)
        ram_base = a, ram_size = b;
      else
        {
          fprintf(stderr, "boot_trace: %s:%u: not a config line: %s", path, number, line);
          ok = false;
        }
    }
  fclose(f);
  if (ok && !ram_size)
    {
      fprintf(stderr, "boot_trace: %s: no \"ram BASE SIZE\" line\n", path);
      ok = false;
    }
  std::sort(functions.begin(), functions.end(),
            [](const Function &x, const Function &y) { return x.begin < y.begin; });
  for (size_t k = 1; ok && k < functions.size(); ++k)
    if (functions[k].begin < functions[k - 1].begin + functions[k - 1].size)
      {
        fprintf(stderr, "boot_trace: %s: functions %s and %s overlap\n", path,
                functions[k - 1].name.c_str(), functions[k].name.c_str());
        ok = false;
      }
  return ok;
}

} // namespace

int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *, int argc, char **argv)
{
  const char *config = nullptr, *out_path = nullptr;
  for (int k = 0; k < argc; ++k)
    {
      if (!strncmp(argv[k], "config=", 7))
        config = argv[k] + 7;
      else if (!strncmp(argv[k], "out=", 4))
        out_path = argv[k] + 4;
      else
        {
          fprintf(stderr, "boot_trace: unknown argument %s\n", argv[k]);
          return -1;
        }
    }
  if (!config || !out_path)
    {
      fprintf(stderr, "boot_trace: config=FILE and out=FILE are required\n");
      return -1;
    }
  if (!read_config(config))
    return -1;
  out = fopen(out_path, "w");
  if (!out)
    {
      fprintf(stderr, "boot_trace: cannot write %s\n", out_path);
      return -1;
    }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, on_exit, nullptr);
  return 0;
}
