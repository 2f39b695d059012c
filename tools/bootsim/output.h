#pragma once

// Files the tool writes: whole or not at all.

#include <string>

namespace Bootsim {

// Writes `text` to a new file beside `path` and renames it to `path`, so that `path` holds
// either what it held before or all of `text`, never a part. False with the reason otherwise;
// nothing is left behind then.
bool write_file_atomically(std::string const &path, std::string const &text, std::string *error);

} // namespace Bootsim
