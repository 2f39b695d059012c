// Preloaded into a tool (LD_PRELOAD), answers getpwuid as a system whose password database
// knows the user id without a name (NQ_ACCOUNT=nameless), or not at all (NQ_ACCOUNT=none), as
// in a container started under a bare user id.
#include <pwd.h>
#include <stdlib.h>
#include <string.h>

extern "C" struct passwd *getpwuid(uid_t uid)
{
  static char empty[1];
  static struct passwd pw;
  char const *account = getenv("NQ_ACCOUNT");
  if (account && strcmp(account, "none") == 0)
    return nullptr;
  pw.pw_name = empty;
  pw.pw_passwd = empty;
  pw.pw_uid = uid;
  pw.pw_gid = uid;
  pw.pw_gecos = empty;
  pw.pw_dir = empty;
  pw.pw_shell = empty;
  return &pw;
}
