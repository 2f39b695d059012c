#pragma once

#include <string>
#include <vector>

#include "board.h"
#include "platform.h"
#include "platform_single_ram_region.h"

// A platform for host tests: the board's generic parts (RAM detection, the image-mode module
// set) over a base whose board operations only record that they were called.

namespace Host {

// On the host build's board (Nq_board) unless given another.
class Recording_base : public Platform_base
{
public:
  explicit Recording_base(Board const &board = Nq_board) : Platform_base(board) {}
  void init() override {}
  bool probe() override { return true; }
  void reboot() override { ++reboots; }
  void setup_kernel_config(nq_kernel_info_t *) override {}
  void setup_kernel_options(Nq_kernel_options::Options *) override {}
  void module_load_hook(unsigned long addr, unsigned long file_sz, unsigned long mem_sz,
                        const char *name) override
  {
    loaded.push_back({ addr, file_sz, mem_sz, name ? name : "" });
  }

  struct Load
  {
    unsigned long addr, file_sz, mem_sz;
    std::string name;
  };
  std::vector<Load> loaded;
  int reboots = 0;
};

class Test_platform : public Platform_single_region_ram<Recording_base>
{
public:
  using Platform_single_region_ram::Platform_single_region_ram;
};

// Makes `p` the chosen platform while alive.
class Chosen_platform
{
public:
  explicit Chosen_platform(Platform_base *p) : _saved(Platform_base::platform)
  {
    Platform_base::platform = p;
  }
  ~Chosen_platform() { Platform_base::platform = _saved; }
  Chosen_platform(Chosen_platform const &) = delete;
  Chosen_platform &operator=(Chosen_platform const &) = delete;

private:
  Platform_base *_saved;
};

} // namespace Host
