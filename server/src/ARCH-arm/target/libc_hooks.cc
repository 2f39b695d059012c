// The C library's side of the console: picolibc's standard streams and the system entry
// points it would otherwise take from an operating system. Each forwards to Console. Standard
// input is in libc_stdin.cc.
#include <stdarg.h>
#include <stdio.h>

#include "libc_support.h"
#include "release.h"

static int put_stdout(char c, FILE *)
{
  Console::put_stdout(c);
  return static_cast<unsigned char>(c);
}

static int put_stderr(char c, FILE *)
{
  Console::put_stderr(c);
  return static_cast<unsigned char>(c);
}

static int flush_stdout(FILE *)
{
  Console::flush_stdout();
  return 0;
}

static FILE stdout_file = FDEV_SETUP_STREAM(put_stdout, nullptr, flush_stdout, _FDEV_SETUP_WRITE);
static FILE stderr_file = FDEV_SETUP_STREAM(put_stderr, nullptr, nullptr, _FDEV_SETUP_WRITE);

FILE *const stdout = &stdout_file;
FILE *const stderr = &stderr_file;

extern "C" {

// Standard output's formatted functions, ahead of the C library's own: without a console
// nothing would reach a line, so they return at once instead of formatting for nothing.
// Each returns 0 then, as for output that wrote no character; nothing in the loader looks.
int vprintf(const char *fmt, va_list args)
{
  if (!uart())
    return 0;
  return vfprintf(stdout, fmt, args);
}

int printf(const char *fmt, ...)
{
  if (!uart())
    return 0;
  va_list args;
  va_start(args, fmt);
  int const n = vfprintf(stdout, fmt, args);
  va_end(args);
  return n;
}

// The text and a newline into standard output's buffer, without the stream's call per byte.
int puts(const char *s)
{
  if (!uart())
    return 0;
  for (; *s; ++s)
    Console::put_stdout(*s);
  Console::put_stdout('\n');
  return 0;
}

ssize_t write(int fd, const void *buf, size_t count)
{
  return Console::write(fd, buf, count);
}

off_t lseek(int fd, off_t offset, int whence)
{
  return Console::lseek(fd, offset, whence);
}

void _exit(int status)
{
  Console::_exit(status);
}

void exit(int status)
{
  Console::exit(status);
}

} // extern "C"

// There is no heap: the release operators only report that they were reached.
void operator delete(void *obj) noexcept
{
  Nq::report_release(obj);
}

void operator delete(void *obj, size_t size) noexcept
{
  Nq::report_release(obj, size);
}
