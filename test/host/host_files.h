#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Files, temporary folders and child processes for tests that run the tools as users do.

namespace Host {

using Bytes = std::vector<uint8_t>;

Bytes read_bytes(std::string const &path);
void write_bytes(std::string const &path, Bytes const &b);
void write_text(std::string const &path, std::string const &t);
bool exists(std::string const &path);
std::vector<std::string> folder_entries(std::string const &dir); // sorted, without . and ..

// A fresh folder under /tmp, removed with everything in it.
class Temp_dir
{
public:
  Temp_dir();
  ~Temp_dir();
  Temp_dir(Temp_dir const &) = delete;
  Temp_dir &operator=(Temp_dir const &) = delete;
  std::string const &path() const { return _path; }

private:
  std::string _path;
};

struct Outcome
{
  int status = -1; // exit status, 128 + signal when killed
  std::string out, err;
};

// Runs `args` (args[0] searched in PATH) with `env` added to the environment and
// SOURCE_DATE_EPOCH removed from it unless `env` sets it; every signal at its default action.
Outcome run(std::vector<std::string> const &args, std::vector<std::string> const &env = {});

// The host build's image tool and the board build's stand-in loader. The paths come from the
// test program's compile definitions, so these are defined where they are used.
inline std::string mkbootimage_tool()
{
  return NQ_TOOLS_DIR "/mkbootimage/mkbootimage";
}

inline std::string standin_loader()
{
  return NQ_BOARD_DIR "/test/fixtures/standin_loader.elf";
}

} // namespace Host
