// Preloaded into a tool (LD_PRELOAD), sends the process the signal NQ_SIGNAL at its
// NQ_SIGNAL_AT-th call of fsync, then makes the call: a signal that comes half-way through the
// tool's output, at the same point on every run.
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int fsync(int fd)
{
  static int calls;
  char const *sig = getenv("NQ_SIGNAL"), *at = getenv("NQ_SIGNAL_AT");
  if (sig && at && ++calls == atoi(at))
    kill(getpid(), atoi(sig));
  return static_cast<int>(syscall(SYS_fsync, fd));
}
