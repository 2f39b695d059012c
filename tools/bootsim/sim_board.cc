#include "sim_board.h"

#include <stdio.h>

#include "board_table.h"
#include "cpu.h"
#include "host_console.h"
#include "host_cpu.h"
#include "host_ram.h"
#include "imx_manual.h"
#include "memory_map.h"
#include "region.h"

namespace Bootsim {

namespace {

using namespace Imx_manual;

// Status reads in a row that find no key and the transmitter done before the loader counts as
// waiting for one; a wait for a key polls without end.
enum : unsigned long
{
  Key_wait_polls = 1000,
};

// The watchdog control register's value after reset, and its enable bit.
enum : unsigned int
{
  WCR_RESET = 0x0030,
  WCR_WDE = 0x0004,
};

} // namespace

// _model is declared before _attached, so it is constructed before the device is given it and
// destroyed after the device is gone.
Sim_uart::Sim_uart(unsigned long base, std::string keys) : _attached(base, Block_size, _model)
{
  _model.keys = std::move(keys);
  _model.key_wait_polls = Key_wait_polls;
}

Sim_watchdog::Sim_watchdog(unsigned long base) : _regs(base), _attached(base, Block_size, _regs)
{
  _regs.set(WCR, WCR_RESET);
}

bool Sim_watchdog::armed() const
{
  // The reset value 0x0030 has the enable bit 0x0004 clear, so only a value the loader wrote can
  // count as arming.
  return _regs.writes(WCR) && (_regs.get(WCR) & WCR_WDE);
}

unsigned Sim_watchdog::control() const
{
  return _regs.get(WCR);
}

unsigned long Sim_board::wrap(unsigned long addr) const
{
  return Host::ram_base() + (addr - Host::ram_base()) % _ram_size;
}

unsigned Sim_board::read_phys32(unsigned long addr)
{
  return Platform_arm_imx::read_phys32(wrap(addr));
}

void Sim_board::write_phys32(unsigned long addr, unsigned value)
{
  Platform_arm_imx::write_phys32(wrap(addr), value);
}

void Sim_board::exit_boot_services()
{
  unsigned long long const window_end = Host::ram_base() + (unsigned long long)Host::Ram_size;
  unsigned long long const ram_end = Host::ram_base() + (unsigned long long)_ram_size;
  char text[200];
  for (Region const *r = ram.begin(); r != ram.end(); ++r)
    {
      if (r->begin() < Host::ram_base() || r->end() >= window_end)
        {
          snprintf(text, sizeof(text),
                   "the loader's RAM map holds [%#llx, %#llx], outside the simulated RAM "
                   "[%#lx, %#llx]",
                   r->begin(), r->end(), Host::ram_base(), window_end - 1);
          throw Stopped(text);
        }
      if (r->end() >= ram_end)
        {
          snprintf(text, sizeof(text),
                   "the loader's RAM map reaches %#llx, beyond the board's %lu MiB of RAM (up to "
                   "%#llx): on the board that memory wraps around onto lower addresses",
                   r->end(), _ram_size >> 20, ram_end - 1);
          warnings.push_back(text);
        }
    }
  Platform_arm_imx::exit_boot_services();
}

void Sim_board::setup_kernel_config(nq_kernel_info_t *k)
{
  // Only the pointer is kept, so a later read through it sees what the loader has filled in since.
  kip = k;
  Platform_arm_imx::setup_kernel_config(k);
}

void Sim_board::setup_kernel_options(Nq_kernel_options::Options *lko)
{
  kopts = lko;
  Platform_arm_imx::setup_kernel_options(lko);
}

std::string board_title(Board const &board)
{
  Board_entry const *e = board_entry(board.name);
  return e ? e->title : board.name;
}

unsigned long entry_mode_of(Board const &board)
{
  Board_entry const *e = board_entry(board.name);
  // A board without a table entry is entered in HYP mode.
  return !e || e->qemu_entry_hyp ? Cpu::Mode_hyp : Cpu::Mode_svc;
}

void reset_cpu(unsigned long mode)
{
  using Cpu::Id_reg;
  Host::Cpu_log &cpu = Host::cpu_log();
  cpu = Host::Cpu_log();
  cpu.mode = mode;
  // As read on the emulated board (test/qemu/program/leave_hyp.expected).
  cpu.id_regs = {
    { Id_reg::Midr, 0x410fc075 },
    { Id_reg::Ctr, 0x84448003 },
    { Id_reg::Tcmtr, 0 },
    { Id_reg::Tlbtr, 0 },
    { Id_reg::Mpidr, 0x80000000 },
    { Id_reg::Revidr, 0x410fc075 },
    { Id_reg::Id_pfr0, 0x00001131 },
    { Id_reg::Id_pfr1, 0x00011011 },
    { Id_reg::Id_dfr0, 0x02010555 },
    { Id_reg::Id_afr0, 0 },
    { Id_reg::Id_mmfr0, 0x10101105 },
    { Id_reg::Id_mmfr1, 0x40000000 },
    { Id_reg::Id_mmfr2, 0x01240000 },
    { Id_reg::Id_mmfr3, 0x02102211 },
    { Id_reg::Id_isar0, 0x02101110 },
    { Id_reg::Id_isar1, 0x13112111 },
    { Id_reg::Id_isar2, 0x21232041 },
    { Id_reg::Id_isar3, 0x11112131 },
    { Id_reg::Id_isar4, 0x10011142 },
    { Id_reg::Id_isar5, 0 },
  };
}

} // namespace Bootsim
