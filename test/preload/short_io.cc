// Preloaded into a tool (LD_PRELOAD), makes its reads and writes of regular files behave as
// they may on a network or FUSE file system: every other call is interrupted (-1, EINTR) and
// none moves more than 1000 bytes. A tool that takes one call for a whole file gets, or
// writes, a part of it. With NQ_SHORT_IO_END=N a regular file reads as if another program cut
// it to N bytes while it was read; a tool that reads on at that end a hundred times is told so
// and ended, as it would never stop.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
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

// The end NQ_SHORT_IO_END puts on `fd`, or -1.
off_t cut_end(int fd)
{
  char const *e = getenv("NQ_SHORT_IO_END");
  struct stat st;
  if (!e || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return -1;
  return static_cast<off_t>(strtoull(e, nullptr, 0));
}

} // namespace

extern "C" ssize_t read(int fd, void *buf, size_t count)
{
  static bool interrupt;
  static unsigned reads_at_end;
  if (!goes_ahead(fd, &count, &interrupt))
    return -1;
  off_t const end = cut_end(fd);
  if (end >= 0)
    {
      off_t const at = lseek(fd, 0, SEEK_CUR);
      if (at >= end)
        {
          if (++reads_at_end == 100)
            {
              fprintf(stderr, "short_io: read on at the end of a file 100 times\n");
              _exit(70);
            }
          return 0;
        }
      if (static_cast<off_t>(count) > end - at)
        count = static_cast<size_t>(end - at);
    }
  return static_cast<ssize_t>(syscall(SYS_read, fd, buf, count));
}

extern "C" ssize_t write(int fd, void const *buf, size_t count)
{
  static bool interrupt;
  if (!goes_ahead(fd, &count, &interrupt))
    return -1;
  return static_cast<ssize_t>(syscall(SYS_write, fd, buf, count));
}
