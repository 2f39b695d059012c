#pragma once

#include <string>
#include <vector>

#include "recording_register_block.h"

// The console's register traffic on the i.MX UART, judged by the driver's rules. After the
// start-up writes, every byte the console sends is a blocking write of that byte alone:
//   reads of USR1 up to the first with TRDY, or 3,000,001 reads without it;
//   the byte to UTXD, zero-extended;
//   reads of USR2 up to the first with TXDC, or 3,000,001 reads without it.
// Between two bytes the console may poll for a key: reads of USR2, and right after one with
// RDR a read of URXD. Every access is 32 bits wide; any other access breaks the rules.

namespace Host {

struct Console_traffic
{
  std::string sent; // the bytes written to UTXD, in order
  std::string keys; // the keys read from URXD
  // Empty when the traffic kept the rules, else what broke them first and where.
  std::string fault;
};

Console_traffic judge_console_traffic(std::vector<Recording_register_block::Access> const &trace);

} // namespace Host
