#pragma once

// What a simulated boot showed: how the run ended, what the console carried, and where
// everything landed. The run fills it; the summary and the JSON object print it.

#include <stdint.h>

#include <string>
#include <vector>

#include "koptions.h"

namespace Bootsim {

enum class End
{
  Kernel,        // the loader jumped into the kernel
  Reboot,        // the loader asked the board to reset (after a fatal error and a key)
  Waits_for_key, // the loader polls for a key and none is left
  Halted,        // the CPU stopped without a reboot request
  Stopped,       // the loader went where the simulation cannot follow
};

struct Region_entry
{
  uint64_t begin, end; // both inclusive
  unsigned type;       // Region::Type
  int sub_type;
  std::string name;
};

struct Module_place
{
  unsigned index; // in the image's module table
  unsigned kind;  // 0 module, 1 kernel, 2 sigma0, 3 root task
  std::string name, cmdline;
  uint32_t size;
  uint64_t from, to; // first byte in the image and now
};

struct Mbi_entry
{
  uint64_t flags, start, end; // end: one past the last byte
  uint64_t cmdline_address;
  std::string cmdline;
};

struct Mbi_record
{
  uint32_t address = 0;
  uint64_t flags = 0, cmdline_address = 0, mods_address = 0;
  uint32_t count = 0;
  std::vector<Mbi_entry> entries; // at most 128 shown
};

struct Mem_descriptor
{
  unsigned type, sub_type;
  uint32_t first, last;
};

struct Kip_record
{
  uint32_t address = 0;
  uint32_t magic = 0, version = 0, mem_info = 0;
  uint32_t sigma0_ip = 0, sigma0_sp = 0, root_ip = 0, root_sp = 0, user_ptr = 0;
  uint32_t midr = 0, mpidr = 0;
  std::string platform;
  std::vector<std::string> strings; // the version text, then the features
  std::vector<Mem_descriptor> memory;
};

// A record of the kernel's that the RAM window does not hold whole: it reaches past the
// window's end, or starts outside it. Only its bytes inside the window, from its first on, were
// read; the rest shows as zeros.
struct Cut_record
{
  std::string record; // "kernel info page", "module information record", ...
  uint64_t address, size;
  uint64_t read; // its bytes inside the window, 0 for one that starts outside
};

struct Report
{
  End end = End::Halted;
  std::string stop_reason; // End::Stopped: what the loader did
  bool fatal = false;      // the loader went through its fatal path
  std::string fatal_message;
  uint32_t entry = 0;     // End::Kernel
  unsigned long mode = 0; // the CPU mode at the kernel's entry
  std::string kernel_name;
  bool psci_reset = false, watchdog_armed = false;
  unsigned watchdog_control = 0;

  bool table_read = false;    // the module table's start-up step ran through
  std::string loader_cmdline; // from the module header
  std::string console;        // every byte the UART sent
  std::string keys_left;

  // The serial line as the UART drove it: the bytes sent, the time from the first byte written
  // until the line ran empty after the last, and bytes written into a full transmit FIFO.
  unsigned long line_bytes = 0, line_lost = 0;
  unsigned long long line_ns = 0;
  unsigned line_baud = 0, line_bits_per_byte = 0;

  // The device tree the firmware handed over (dtb_size 0: none, r2 pointed at ATAGs), whether
  // its memory node was set to the simulated RAM, and whether the image lies over it.
  unsigned long long dtb_at = 0;
  unsigned long dtb_size = 0;
  bool dtb_ram_written = false;
  bool dtb_overwritten = false; // the image lies over it

  std::vector<Region_entry> ram, regions;
  std::vector<Module_place> modules;

  // The kernel's records, once the loader handed them over (End::Kernel).
  bool handed_over = false;
  Mbi_record mbi;
  Kip_record kip;
  uint32_t kopts_address = 0;
  Nq_kernel_options::Options kopts{};
  // The RAM window the records were read from, and the records it cuts.
  uint64_t window_first = 0, window_last = 0;
  std::vector<Cut_record> cut;

  std::vector<std::string> warnings;
};

} // namespace Bootsim
