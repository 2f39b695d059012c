#pragma once

#include <string>
#include <vector>

#include "fdt.h"

// The device tree reader's answers to libfdt's queries, for comparing the two: the reference
// helper (test/native/fdt_libfdt.cc) prints libfdt's block of answers for a tree, and
// `fdt_reader_answers` asks the reader the same queries and prints its answers as that block
// would hold them. For a tree both accept, the two blocks are the same text.

namespace Host {

// The reader's block for the queries of `reference`, one block of the helper's output; its
// "check" line is "check 0" when the reader holds a tree, else "check refused".
std::string fdt_reader_answers(Fdt const &fdt, std::string const &reference);

// The blocks of the helper's output, each with its "end" line.
std::vector<std::string> fdt_blocks(std::string const &output);

} // namespace Host
