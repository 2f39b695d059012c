#pragma once

// The demo programs' console: the loader's own i.MX UART driver and console path, so every
// program prints exactly as the loader does (CR LF line ends, line-buffered standard output).

#include <stddef.h>

#include "koptions.h"

// Starts the UART that `console` describes (the kernel's options record's, which the loader
// fills; MMIO, 115200 8N1, a UART of the build's board's family) and attaches it to printf and
// puts. Each program calls it once at its start; the kernel hands its console on to the
// programs it calls, which reprogram the UART with the same settings and so leave the
// kernel's console as it was.
void demo_console_start(Nq_kernel_options::Uart const &console);

// The console of the build's board (its record, board.h), described as the loader describes it
// in the options record: for a kernel whose record nobody filled.
Nq_kernel_options::Uart board_console();

// One line "error: " followed by the formatted text: the mark of anything a program finds
// wrong. A sound run prints none.
void report_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Prints `s` in double quotes, up to its NUL or `max` characters: a double quote and a
// backslash get a backslash in front, other bytes outside printable ASCII print as \xNN.
void print_quoted(const char *s, size_t max);
