#include "output.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace Bootsim {

namespace {

bool failed(std::string *error, char const *what)
{
  *error = std::string(what) + ": " + strerror(errno);
  return false;
}

} // namespace

bool write_file_atomically(std::string const &path, std::string const &text, std::string *error)
{
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return *error = "cannot write: not a regular file", false;

  // In the same folder, so that the rename stays within one file system.
  std::vector<char> temp(path.begin(), path.end());
  for (char c : std::string(".tmp.XXXXXX"))
    temp.push_back(c);
  temp.push_back('\0');
  int fd = mkstemp(temp.data());
  if (fd < 0)
    return failed(error, "cannot write");

  // mkstemp makes the file private; the result gets the mode any new file would get.
  mode_t const mask = umask(0);
  umask(mask);
  bool good = fchmod(fd, 0666 & ~mask) == 0 || failed(error, "cannot write");
  for (size_t done = 0; good && done < text.size();)
    {
      ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        good = failed(error, "cannot write");
      else
        done += n;
    }
  good = good && (fsync(fd) == 0 || failed(error, "cannot write"));
  if (close(fd) != 0 && good)
    good = failed(error, "cannot write");
  good = good && (rename(temp.data(), path.c_str()) == 0 || failed(error, "cannot write"));
  if (!good)
    unlink(temp.data());
  return good;
}

} // namespace Bootsim
