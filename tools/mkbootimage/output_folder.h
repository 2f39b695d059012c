#pragma once

// The folder `mkbootimage extract` fills. Everything made in it is recorded, so that a failure
// removes exactly that; nothing is opened through a symbolic link, and every file is made new,
// relative to the folder, under a name of the plan. From open() until the object's end,
// SIGINT, SIGTERM and SIGHUP wait: one that comes meanwhile acts on a folder that is complete
// or cleared again.

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "error.h"

namespace Mkbootimage {

class Output_folder
{
public:
  explicit Output_folder(std::string const &path);
  ~Output_folder();
  Output_folder(Output_folder const &) = delete;
  Output_folder &operator=(Output_folder const &) = delete;

  // Opens the folder, made new if it does not exist; an existing one must be empty.
  Status open();
  // Makes the folder `name` in this one.
  Status make_folder(std::string const &name);
  // Writes a new file `name` in the folder `folder` of this one (or in this one).
  Status write(std::string const &folder, std::string const &name, uint8_t const *data,
               size_t size);
  // Makes what was written last through a crash.
  Status sync();
  // Removes everything this made, the folder itself too if it was made new.
  void remove_made();

private:
  std::string shown_path(std::string const &folder, std::string const &name) const;
  int open_folder(std::string const &folder) const;
  void close_folder(int at) const;

  std::string _path;
  int _fd = -1;
  bool _created = false;                                   // the folder was made here
  std::vector<std::pair<std::string, std::string>> _files; // (folder, name), in order made
  std::vector<std::string> _folders;
  sigset_t _caller_mask{}; // the signal mask as the caller had it
};

} // namespace Mkbootimage
