#pragma once
// How the checker reports: one line for the first breach, to stderr and to the file the
// plugin's "out=" names, and QEMU ends with status 3; a fault of the checker itself ends it
// with status 2.

#include <stdint.h>

#include <string>

#include "insn.h"

namespace Rules {

// Where breaches are written too (null: stderr only). A plain pointer, as QEMU may end while
// CPUs still run, after the destructors of static objects.
extern const char *out_path;

[[noreturn]] void breach(const char *rule, unsigned cpu, const std::string &what);
[[noreturn]] void fail(const std::string &message);

std::string hex(uint64_t v);
// "at ADDRESS (PHYSICAL) 'TEXT'"
std::string at(const Insn &i);

} // namespace Rules
