#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Mkbootimage {

namespace {

std::string os_error()
{
  return strerror(errno);
}

// The temporary file being written, for the signal handler.
char temp_path[4096];

// Calls only async-signal-safe functions. Raising the signal again under its default action lets
// the parent see which signal ended the process.
void remove_temp_and_die(int sig)
{
  if (temp_path[0])
    unlink(temp_path);
  signal(sig, SIG_DFL);
  raise(sig);
}

} // namespace

Result<uint64_t> regular_file_size(std::string const &path)
{
  struct stat st;
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (stat(path.c_str(), &st) != 0)
    return error(path, os_error());
  if (S_ISDIR(st.st_mode))
    return error(path, "is a folder, not a file");
  if (!S_ISREG(st.st_mode))
    return error(path, "is not a regular file");
  return uint64_t(st.st_size);
}

Status read_file_into(std::string const &path, uint8_t *dest, uint64_t size)
{
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return error(path, os_error());
  uint64_t done = 0;
  while (done < size)
    {
      ssize_t n = read(fd, dest + done, size - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        {
          std::string what = n < 0 ? os_error() : "became shorter while it was read";
          close(fd);
          return error(path, what);
        }
      done += uint64_t(n);
    }
  char extra;
  ssize_t n;
  do
    n = read(fd, &extra, 1);
  while (n < 0 && errno == EINTR);
  close(fd);
  if (n != 0)
    return error(path, n < 0 ? os_error() : "grew while it was read");
  return ok();
}

Result<std::vector<uint8_t>> read_file(std::string const &path)
{
  Result<uint64_t> size = regular_file_size(path);
  if (!size)
    return size.error();
  std::vector<uint8_t> bytes(*size);
  Status r = read_file_into(path, bytes.data(), bytes.size());
  if (!r)
    return r.error();
  return bytes;
}

Status write_file_atomically(std::string const &path, std::vector<uint8_t> const &bytes)
{
  size_t slash = path.rfind('/');
  std::string const folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string const base = slash == std::string::npos ? path : path.substr(slash + 1);
  // "out/boot.img" gives "out/.boot.img.XXXXXX". Staying in the same folder keeps both names on
  // one file system, which rename needs.
  std::string tmpl = folder + "." + base + ".XXXXXX";
  if (base.empty())
    return error(path, "names a folder, not a file");
  if (tmpl.size() >= sizeof(temp_path))
    return error(path, "path too long");

  // A terminating signal while the temporary file exists removes it first.
  struct sigaction sa = {};
  sa.sa_handler = remove_temp_and_die;
  sigemptyset(&sa.sa_mask);
  int const signals[] = { SIGINT, SIGTERM, SIGHUP };
  struct sigaction old[3];
  for (int i = 0; i < 3; ++i)
    sigaction(signals[i], &sa, &old[i]);
  auto restore = [&]() {
    for (int i = 0; i < 3; ++i)
      sigaction(signals[i], &old[i], nullptr);
  };

  sigset_t block, prev;
  sigemptyset(&block);
  for (int s : signals)
    sigaddset(&block, s);
  // The signals wait while the handler's file name changes.
  sigprocmask(SIG_BLOCK, &block, &prev);
  memcpy(temp_path, tmpl.c_str(), tmpl.size() + 1);
  // mkostemp fills in the X's inside temp_path, so the handler then has the real name.
  int fd = mkostemp(temp_path, O_CLOEXEC);
  int const mkerr = errno;
  if (fd < 0)
    temp_path[0] = 0;
  sigprocmask(SIG_SETMASK, &prev, nullptr);
  if (fd < 0)
    {
      restore();
      return error(path, std::string("cannot create a file beside it: ") + strerror(mkerr));
    }

  // Unlinking and clearing the name happen with the signals blocked; one that arrives meanwhile
  // finds an empty name afterwards. An `fd` of -1 means the file is already closed.
  auto fail = [&](std::string what) -> Status {
    if (fd >= 0)
      close(fd);
    sigprocmask(SIG_BLOCK, &block, &prev);
    unlink(temp_path);
    temp_path[0] = 0;
    sigprocmask(SIG_SETMASK, &prev, nullptr);
    restore();
    return error(path, what);
  };

  // mkstemp creates the file private; an image gets the usual permissions.
  mode_t mask = umask(0);
  // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives mode
  // 0644.
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0)
    return fail(os_error());
  size_t done = 0;
  while (done < bytes.size())
    {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return fail(os_error());
      done += size_t(n);
    }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (fsync(fd) != 0)
    return fail(os_error());
  if (close(fd) != 0)
    {
      // A descriptor must not be closed twice, even when close reported an error.
      fd = -1;
      return fail(os_error());
    }
  fd = -1;

  sigprocmask(SIG_BLOCK, &block, &prev);
  int const renamed = rename(temp_path, path.c_str());
  int const renerr = errno;
  if (renamed != 0)
    unlink(temp_path);
  temp_path[0] = 0;
  sigprocmask(SIG_SETMASK, &prev, nullptr);
  restore();
  if (renamed != 0)
    return error(path, strerror(renerr));
  return ok();
}

} // namespace Mkbootimage
