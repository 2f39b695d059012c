#pragma once

// The demo programs' console: the loader's own i.MX UART driver and console path, so every
// program prints exactly as the loader does (CR LF line ends, line-buffered standard output).

#include <stddef.h>

// Starts UART1 of the board (0x02020000, 115200 8N1) and attaches it to printf and puts.
// Each program calls it once at its start; a called program reprograms the UART with the
// same settings, which leaves the kernel's console as it was.
void demo_console_start();

// One line "error: " followed by the formatted text: the mark of anything a program finds
// wrong. A sound run prints none.
void report_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Prints `s` in double quotes, up to its NUL or `max` characters: a double quote and a
// backslash get a backslash in front, other bytes outside printable ASCII print as \xNN.
void print_quoted(const char *s, size_t max);
