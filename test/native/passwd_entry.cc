// Preloaded into a tool (LD_PRELOAD), changes what the password database says of the user:
// NQ_PASSWD=none has no entry for any uid, NQ_PASSWD=empty an entry with an empty name.
// Without NQ_PASSWD the database answers.
#include <dlfcn.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>

extern "C" struct passwd *getpwuid(uid_t uid)
{
  char const *how = getenv("NQ_PASSWD");
  if (how && !strcmp(how, "none"))
    return nullptr;
  if (how && !strcmp(how, "empty"))
    {
      static char empty[] = "";
      static struct passwd p;
      p.pw_name = empty;
      p.pw_uid = uid;
      return &p;
    }
  auto real = reinterpret_cast<struct passwd *(*)(uid_t)>(dlsym(RTLD_NEXT, "getpwuid"));
  return real(uid);
}
