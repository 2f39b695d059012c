// Preloaded into a tool (LD_PRELOAD), makes its reads and writes of regular files behave as
// they may on a network or FUSE file system: every other call is interrupted (-1, EINTR) and
// none moves more than 1000 bytes. A tool that takes one call for a whole file gets, or
// writes, a part of it.
#include <errno.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// False when this call on `fd` is to be interrupted; otherwise `count` cut to 1000 bytes for a
// regular file.
bool goes_ahead(int fd, size_t *count, bool *interrupt)
{
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return true;
  *interrupt = !*interrupt;
  if (*interrupt)
    {
      errno = EINTR;
      return false;
    }
  if (*count > 1000)
    *count = 1000;
  return true;
}

} // namespace

extern "C" ssize_t read(int fd, void *buf, size_t count)
{
  static bool interrupt;
  if (!goes_ahead(fd, &count, &interrupt))
    return -1;
  return static_cast<ssize_t>(syscall(SYS_read, fd, buf, count));
}

extern "C" ssize_t write(int fd, void const *buf, size_t count)
{
  static bool interrupt;
  if (!goes_ahead(fd, &count, &interrupt))
    return -1;
  return static_cast<ssize_t>(syscall(SYS_write, fd, buf, count));
}
