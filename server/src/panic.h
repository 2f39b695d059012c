#pragma once

// The loader's one way to fail: print what was wrong, wait for a key, reboot.

[[noreturn]] void panic(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

[[noreturn]] void __assert(const char *assertion, const char *file, unsigned line,
                           const char *function);

// Each loader source is compiled with NQ_SOURCE, the name its assertion reports carry.
#ifndef NQ_SOURCE
#define NQ_SOURCE __FILE__
#endif

#undef assert
#define assert(expr) \
  ((expr) ? (void)0 : __assert(#expr, NQ_SOURCE, __LINE__, __PRETTY_FUNCTION__))
