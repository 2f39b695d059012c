#pragma once

// Everything that differs between boards and architectures is reached through the one
// chosen platform object.

#include "board.h"

struct nq_kernel_info_t;
class Boot_modules;
struct Internal_module_list;
namespace Nq_kernel_options {
struct Options;
}

class Platform_base
{
public:
  explicit Platform_base(Board const &board) : _board(board) {}
  virtual ~Platform_base() {}

  // The facts of the board this platform drives (board.h).
  Board const &board() const { return _board; }

  virtual void init() = 0;
  virtual void setup_memory_map() = 0;
  virtual void exit_boot_services() {}
  virtual Boot_modules *modules() = 0;
  virtual bool probe() = 0;
  virtual unsigned long long to_phys(unsigned long bootstrap_addr) { return bootstrap_addr; }
  virtual unsigned long to_virt(unsigned long long phys_addr) { return phys_addr; }
  virtual void reboot() = 0;
  virtual void init_dt(Internal_module_list &) {}
  virtual void late_setup(nq_kernel_info_t *) {}
  virtual void setup_kernel_config(nq_kernel_info_t *kip) = 0;
  virtual void setup_kernel_options(Nq_kernel_options::Options *lko) = 0;
  virtual void module_load_hook(unsigned long addr, unsigned long file_sz, unsigned long mem_sz,
                                const char *name)
      = 0;
  virtual void boot_kernel(unsigned long entry);

  // 32-bit words of physical memory, uncached and in program order: the RAM probe's
  // accesses, so a stand-in can make memory wrap around at any size.
  virtual unsigned read_phys32(unsigned long addr);
  virtual void write_phys32(unsigned long addr, unsigned value);

  // Makes the first entry of the platform table whose probe() accepts the chosen platform and
  // runs its init(); without one, `platform` stays null.
  static void iterate_platforms();

  // The chosen platform; null until one has been chosen.
  static Platform_base *platform;

private:
  Board const &_board;
};
