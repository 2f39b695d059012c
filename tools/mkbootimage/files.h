#pragma once

// File access with errors as values, and output that appears whole or not at all.

#include <stdint.h>

#include <string>
#include <vector>

#include "error.h"

namespace Mkbootimage {

// The size of the regular file at `path`; anything else (missing, a folder, a device) is an error.
Result<uint64_t> regular_file_size(std::string const &path);

// Reads exactly `size` bytes of the regular file at `path` into `dest`.
Status read_file_into(std::string const &path, uint8_t *dest, uint64_t size);

// Reads the whole regular file at `path`.
Result<std::vector<uint8_t>> read_file(std::string const &path);

// Writes `bytes` to `path` through a temporary file in the same folder that is renamed into
// place once complete; on any error (or an interrupting signal) the temporary file is removed
// and `path` is left as it was.
Status write_file_atomically(std::string const &path, std::vector<uint8_t> const &bytes);

} // namespace Mkbootimage
