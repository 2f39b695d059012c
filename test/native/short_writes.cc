// Preloaded into a tool (LD_PRELOAD), makes its writes to regular files behave as they may on a
// network or FUSE file system: every other call is interrupted (-1, EINTR) and none writes more
// than 1000 bytes. A writer that takes one call for the whole buffer writes a part of it.
#include <errno.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, void const *buf, size_t count)
{
  static bool interrupt;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    {
      interrupt = !interrupt;
      if (interrupt)
        {
          errno = EINTR;
          return -1;
        }
      if (count > 1000)
        count = 1000;
    }
  return static_cast<ssize_t>(syscall(SYS_write, fd, buf, count));
}
