// The C library's standard input: the console's keys. A file of its own, so that only a
// program that reads standard input links it.
#include <stdio.h>

#include "libc_support.h"

// A key from the console; without one there is no input at all.
static int get_stdin(FILE *)
{
  int const c = Console::getchar();
  return c == -1 ? _FDEV_EOF : c;
}

static FILE stdin_file = FDEV_SETUP_STREAM(nullptr, get_stdin, nullptr, _FDEV_SETUP_READ);

FILE *const stdin = &stdin_file;
