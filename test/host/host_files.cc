/*
 * Gives tests small file helpers and a way to run a tool as a child and collect what it printed.
 * The child's stdout and stderr go to files in a Temp_dir local to the call, which are read back
 * once it has ended and before the folder is removed. With files instead of pipes, a child that
 * prints a lot can't block while the parent waits.
 */
#include "host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

extern char **environ;

namespace Host {

Bytes read_bytes(std::string const &path)
{
  std::ifstream f(path, std::ios::binary);
  // A file that can't be opened gives an empty result, the same as an empty file.
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

void write_bytes(std::string const &path, Bytes const &b)
{
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<char const *>(b.data()), b.size());
}

void write_text(std::string const &path, std::string const &t)
{
  write_bytes(path, Bytes(t.begin(), t.end()));
}

bool exists(std::string const &path)
{
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> folder_entries(std::string const &dir)
{
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str()))
    {
      while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
          names.push_back(e->d_name);
      closedir(d);
    }
  std::sort(names.begin(), names.end());
  return names;
}

Temp_dir::Temp_dir()
{
  char tmpl[] = "/tmp/nq_test.XXXXXX";
  char *p = mkdtemp(tmpl);
  _path = p ? p : "";
}

Temp_dir::~Temp_dir()
{
  if (_path.empty())
    return;
  // FTW_DEPTH visits a folder's entries before the folder, which must be empty for remove;
  // FTW_PHYS removes links themselves, not their targets.
  nftw(
      _path.c_str(), [](char const *p, struct stat const *, int, FTW *) { return remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

Outcome run(std::vector<std::string> const &args, std::vector<std::string> const &env)
{
  Temp_dir d;
  std::string const out = d.path() + "/out", err = d.path() + "/err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char *> argv, envp;
  for (std::string const &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  // The 18 characters compared include the '=', so a variable whose name merely starts the same
  // way is kept.
  for (char **e = environ; *e; ++e)
    if (strncmp(*e, "SOURCE_DATE_EPOCH=", 18) != 0)
      envp.push_back(*e);
  for (std::string const &e : env)
    envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  // Every signal at its default action and none blocked, as a shell starts a command,
  // whatever the test runner ignores or blocks.
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&at, &all);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  Outcome r;
  // An exit with 3 gives status 3, death by SIGKILL (9) gives 137; a failed spawn leaves -1.
  if (posix_spawnp(&pid, argv[0], &fa, &at, argv.data(), envp.data()) == 0)
    {
      int ws;
      waitpid(pid, &ws, 0);
      r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    }
  posix_spawnattr_destroy(&at);
  posix_spawn_file_actions_destroy(&fa);
  Bytes o = read_bytes(out), e = read_bytes(err);
  r.out.assign(o.begin(), o.end());
  r.err.assign(e.begin(), e.end());
  return r;
}

} // namespace Host
