#pragma once

// A board's facts, made from its file boards/NAME.board when the loader is built. The loader
// reads them through its platform (Platform_base::board); the image tool and the simulator find
// the same record in the loader's image by its magic, so an image says which board it is for.
// All fields are little-endian, as the loader stores them.

#include <stddef.h>
#include <stdint.h>

inline constexpr char Board_magic[] = "<< Nq board >>";
static_assert(sizeof(Board_magic) <= 16, "the magic and its NUL fill at most the field");

struct Board
{
  char magic[16];
  char name[16];         // the platform name the kernel info page reports, NUL-terminated
  uint32_t ram_base;     // the one RAM bank: RAM detection starts here, "-modaddr" counts from it
  uint32_t probe_mb;     // the RAM probe looks no further than this many MiB
  uint64_t ram_end;      // exclusive: no RAM at or above it is used
  uint32_t link_address; // where the loader is linked
  uint32_t module_area;  // where the modules go without "-modaddr"
  uint32_t uart_kind;    // the console UART's family for its driver (Nq::Uart_imx on i.MX)
  uint32_t uart_base;    // the console UART's register block
  uint32_t uart_irq;
  uint32_t wdog_base; // the watchdog that resets the board

  // `b` with the magic in front, as the build makes the record.
  static constexpr Board with_magic(Board b)
  {
    for (size_t i = 0; i < sizeof(Board_magic); ++i)
      b.magic[i] = Board_magic[i];
    return b;
  }
};

static_assert(sizeof(Board) == 72, "Board layout");
static_assert(offsetof(Board, name) == 16, "Board layout");
static_assert(offsetof(Board, ram_base) == 32, "Board layout");
static_assert(offsetof(Board, probe_mb) == 36, "Board layout");
static_assert(offsetof(Board, ram_end) == 40, "Board layout");
static_assert(offsetof(Board, link_address) == 48, "Board layout");
static_assert(offsetof(Board, module_area) == 52, "Board layout");
static_assert(offsetof(Board, uart_kind) == 56, "Board layout");
static_assert(offsetof(Board, uart_base) == 60, "Board layout");
static_assert(offsetof(Board, uart_irq) == 64, "Board layout");
static_assert(offsetof(Board, wdog_base) == 68, "Board layout");

// The board this loader is built for (board.cc).
extern Board const Nq_board;
