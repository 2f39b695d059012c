#pragma once

// Every board of boards/, as the build made their records (cmake/boards.cmake), with the facts
// of the emulated board each one's tests boot: for the host tests, the simulator and the boot
// report checker.

#include <string.h>

#include "board.h"
#include "board_socs.h"

struct Board_entry
{
  Board record;
  char const *title;        // for people: "i.MX 7Dual"
  char const *qemu_machine; // the emulator's machine
  unsigned qemu_ram_mb;     // the RAM the emulator gives it
  unsigned qemu_cpus;
  unsigned long qemu_midr; // the main ID of the emulated CPU
  bool qemu_entry_hyp;     // the emulator enters an image in HYP mode, else in SVC mode
  bool qemu_psci;          // the emulator answers PSCI calls
};

inline constexpr Board_entry Board_table[] = {
#include "board_table.inc"
};

// The entry of the board named `name`, or null.
inline Board_entry const *board_entry(char const *name)
{
  for (Board_entry const &e : Board_table)
    if (!strncmp(e.record.name, name, sizeof(e.record.name)))
      return &e;
  return nullptr;
}
