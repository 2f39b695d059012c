/*
 * Fills one output folder through its descriptor, so that a later rename of the path does not
 * redirect the files. open() must succeed before make_folder(), write() and sync(), which work
 * relative to _fd. Each successful creation is recorded in _files or _folders, and remove_made()
 * walks these lists backwards. Failures come back as a Status with the path and the system's
 * reason.
 */
#include "output_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Mkbootimage {

namespace {

std::string os_error()
{
  return strerror(errno);
}

} // namespace

Output_folder::Output_folder(std::string const &path) : _path(path)
{
  // With a null set this only reads the mask, so the destructor has a valid one to restore even if
  // open() never ran.
  sigprocmask(SIG_BLOCK, nullptr, &_caller_mask);
}

Output_folder::~Output_folder()
{
  if (_fd >= 0)
    close(_fd);
  // A signal held back since open() is delivered here, so any cleanup must come before
  // destruction.
  sigprocmask(SIG_SETMASK, &_caller_mask, nullptr);
}

Status Output_folder::open()
{
  sigset_t block;
  sigemptyset(&block);
  for (int s : { SIGINT, SIGTERM, SIGHUP })
    sigaddset(&block, s);
  sigprocmask(SIG_BLOCK, &block, nullptr);

  std::string p = _path;
  // With a trailing slash, O_NOFOLLOW would not stop a link from being followed. "out//" becomes
  // "out", while "/" stays.
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  int const flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  _fd = ::open(p.c_str(), flags);
  if (_fd < 0 && errno == ENOENT)
    {
      if (mkdir(p.c_str(), 0777) != 0)
        return error(_path, "cannot create the folder: " + os_error());
      _created = true;
      _fd = ::open(p.c_str(), flags);
    }
  if (_fd < 0)
    {
      // Saved first, because lstat() may overwrite errno.
      std::string what = os_error();
      struct stat st;
      if (lstat(p.c_str(), &st) == 0)
        what = S_ISLNK(st.st_mode)    ? "is a symbolic link; give the folder itself"
               : !S_ISDIR(st.st_mode) ? "is not a folder"
                                      : what;
      return error(_path, what);
    }
  // closedir() closes the descriptor it was given, so it gets a duplicate and _fd stays open.
  DIR *d = fdopendir(dup(_fd));
  if (!d)
    return error(_path, os_error());
  bool empty = true;
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      empty = false;
  closedir(d);
  if (!empty)
    return error(_path, "is not empty; extract writes into a new or an empty folder");
  return ok();
}

Status Output_folder::make_folder(std::string const &name)
{
  if (mkdirat(_fd, name.c_str(), 0777) != 0)
    return error(shown_path("", name), os_error());
  _folders.push_back(name);
  return ok();
}

Status Output_folder::write(std::string const &folder, std::string const &name, uint8_t const *data,
                            size_t size)
{
  std::string const where = shown_path(folder, name);
  int const at = open_folder(folder);
  if (at < 0)
    return error(shown_path("", folder), os_error());
  int fd = openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0)
    {
      std::string what = os_error();
      close_folder(at);
      return error(where, what);
    }
  // Recorded before the first byte, so a partly written file is removed too.
  _files.push_back({ folder, name });
  std::string what;
  size_t done = 0;
  // If 4096 of 10000 bytes are taken, the next round starts at 4096 with 5904 left. Size 0 leaves
  // an empty file.
  while (what.empty() && done < size)
    {
      ssize_t n = ::write(fd, data + done, size - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        what = n < 0 ? os_error() : "could not be written whole";
      else
        done += size_t(n);
    }
  if (what.empty() && fsync(fd) != 0)
    what = os_error();
  if (close(fd) != 0 && what.empty())
    what = os_error();
  // Makes the file's entry in a subfolder durable; entries in the top folder wait for sync().
  if (what.empty() && at != _fd && fsync(at) != 0)
    what = os_error();
  close_folder(at);
  if (!what.empty())
    return error(where, what);
  return ok();
}

Status Output_folder::sync()
{
  if (fsync(_fd) != 0)
    return error(_path, os_error());
  return ok();
}

void Output_folder::remove_made()
{
  // Files go first, since a folder must be empty to be removed.
  for (auto f = _files.rbegin(); f != _files.rend(); ++f)
    {
      int const at = open_folder(f->first);
      if (at >= 0)
        unlinkat(at, f->second.c_str(), 0);
      close_folder(at);
    }
  for (auto f = _folders.rbegin(); f != _folders.rend(); ++f)
    unlinkat(_fd, f->c_str(), AT_REMOVEDIR);
  _files.clear();
  _folders.clear();
  if (_fd >= 0)
    close(_fd);
  _fd = -1;
  if (_created)
    rmdir(_path.c_str());
  _created = false;
}

std::string Output_folder::shown_path(std::string const &folder, std::string const &name) const
{
  std::string p = _path;
  if (p.empty() || p.back() != '/')
    p += '/';
  return p + (folder.empty() ? "" : folder + "/") + name;
}

int Output_folder::open_folder(std::string const &folder) const
{
  // This is the shared _fd itself, so callers release the result through close_folder(), which
  // spares it.
  if (folder.empty())
    return _fd;
  return openat(_fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void Output_folder::close_folder(int at) const
{
  if (at >= 0 && at != _fd)
    close(at);
}

} // namespace Mkbootimage
