#pragma once

// The simulated i.MX board of an image's loader: the console UART and the watchdog as register
// blocks at the physical addresses of its board record, the RAM window seen by the board's RAM
// probe as RAM of a chosen size, and the CPU as the emulated board enters an image.

#include <stdexcept>
#include <string>
#include <vector>

#include "host_mmio.h"
#include "imx_uart_model.h"
#include "koptions.h"
#include "platform/imx.h"
#include "recording_register_block.h"

struct nq_kernel_info_t;

namespace Bootsim {

// Ends the run where the simulation cannot follow the loader (an access to memory the board
// has no RAM for in the simulation); the text says what and where.
struct Stopped : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

// The console UART: the board's UART with its 32-byte transmit FIFO, which the line drains
// at 115200 baud, 8N1, while the loader's register reads let time pass (Host::Imx_uart_model).
// What leaves the line is the serial log; the receiver hands out `keys` one by one. Polling for
// a key when none is left ends the run (Host::Waits_for_key).
class Sim_uart
{
public:
  Sim_uart(unsigned long base, std::string keys);
  Sim_uart(Sim_uart const &) = delete;
  Sim_uart &operator=(Sim_uart const &) = delete;

  // Lets the line send what the FIFO still holds, as it does once the CPU has moved on.
  void finish() { _model.drain(); }

  std::string const &sent() const { return _model.sent(); }
  std::string const &keys_left() const { return _model.keys; }
  Host::Imx_uart_model const &model() const { return _model; }

private:
  Host::Imx_uart_model _model;
  Host::Mmio_device _attached;
};

// The watchdog. Its register file keeps what the loader wrote; reboot() arms it.
class Sim_watchdog
{
public:
  explicit Sim_watchdog(unsigned long base);
  Sim_watchdog(Sim_watchdog const &) = delete;
  Sim_watchdog &operator=(Sim_watchdog const &) = delete;

  // Whether the loader enabled the watchdog, and the control word it wrote last.
  bool armed() const;
  unsigned control() const;

private:
  Host::Recording_register_block _regs;
  Host::Mmio_device _attached;
};

// The real board with two additions: its RAM probe's word accesses wrap around at
// `ram_size`, as the memory of a board with that much RAM does, and it notes where the kernel's
// records are. Board start-up, console and reboot are the board's own.
class Sim_board : public Platform_arm_imx
{
public:
  Sim_board(Board const &board, unsigned long ram_size)
      : Platform_arm_imx(board), _ram_size(ram_size)
  {
  }

  unsigned read_phys32(unsigned long addr) override;
  void write_phys32(unsigned long addr, unsigned value) override;
  // Runs once the RAM map is known, before anything is written to RAM: RAM outside the
  // simulated window stops the run.
  void exit_boot_services() override;
  void setup_kernel_config(nq_kernel_info_t *kip) override;
  void setup_kernel_options(Nq_kernel_options::Options *lko) override;

  nq_kernel_info_t *kip = nullptr;
  Nq_kernel_options::Options *kopts = nullptr;
  std::vector<std::string> warnings;

private:
  unsigned long wrap(unsigned long addr) const;

  unsigned long _ram_size;
};

// What people call the board ("i.MX 6UL"), its name where the simulator does not know it.
std::string board_title(Board const &board);

// The mode the emulator enters an image for `board` in: Cpu::Mode_hyp or Cpu::Mode_svc.
unsigned long entry_mode_of(Board const &board);

// The CPU as the firmware leaves it: in `mode` (Cpu::Mode_hyp or Cpu::Mode_svc), with the
// identification registers of the emulated board's Cortex-A7.
void reset_cpu(unsigned long mode);

} // namespace Bootsim
