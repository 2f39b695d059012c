// A QEMU plugin for the multi-CPU tests: counts the instructions CPU 0 executes from the first
// time it reaches one address to the first time it reaches another after it, so that a test
// can bound how long the boot CPU waits there, whatever the other CPUs do meanwhile.
//
//   qemu-system-arm ... -plugin libwait_count.so,from=ADDRESS,to=ADDRESS,out=FILE
//
// FILE gets one line, "insns N", once CPU 0 reaches `to` (N: the instructions from the one at
// `from` up to the one before `to`), and nothing if it never does.
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qemu_plugin_api.h"

extern "C" {
__attribute__((visibility("default"))) int qemu_plugin_version = 1;
__attribute__((visibility("default"))) int
qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv);
}

namespace {

uint64_t from_address = 0, to_address = 0;
const char *out_path = nullptr;

// Touched by CPU 0's thread alone.
bool counting = false, done = false;
uint64_t insns = 0;

void on_insn(unsigned int vcpu_index, void *udata)
{
  if (vcpu_index != 0 || done)
    return;
  uint64_t address = reinterpret_cast<uintptr_t>(udata);
  if (!counting)
    {
      counting = address == from_address;
    }
  else if (address == to_address)
    {
      done = true;
      FILE *out = fopen(out_path, "w");
      if (out)
        {
          fprintf(out, "insns %" PRIu64 "\n", insns);
          fclose(out);
        }
      return;
    }
  if (counting)
    insns++;
}

void on_translate(qemu_plugin_id_t, struct qemu_plugin_tb *tb)
{
  size_t n = qemu_plugin_tb_n_insns(tb);
  for (size_t i = 0; i < n; i++)
    {
      struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
      uintptr_t address = qemu_plugin_insn_vaddr(insn);
      qemu_plugin_register_vcpu_insn_exec_cb(insn, on_insn, QEMU_PLUGIN_CB_NO_REGS,
                                             reinterpret_cast<void *>(address));
    }
}

bool parse_address(const char *text, uint64_t *value)
{
  char *end = nullptr;
  *value = strtoull(text, &end, 0);
  return end != text && *end == '\0';
}

} // namespace

int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *, int argc, char **argv)
{
  bool have_from = false, have_to = false;
  for (int i = 0; i < argc; i++)
    {
      const char *arg = argv[i];
      if (strncmp(arg, "from=", 5) == 0)
        have_from = parse_address(arg + 5, &from_address);
      else if (strncmp(arg, "to=", 3) == 0)
        have_to = parse_address(arg + 3, &to_address);
      else if (strncmp(arg, "out=", 4) == 0)
        out_path = arg + 4;
      else
        {
          fprintf(stderr, "wait_count: unknown argument %s\n", arg);
          return -1;
        }
    }
  if (!have_from || !have_to || !out_path)
    {
      fprintf(stderr, "wait_count: needs from=ADDRESS, to=ADDRESS and out=FILE\n");
      return -1;
    }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  return 0;
}
