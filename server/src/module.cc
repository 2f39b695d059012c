#include "module.h"

#include "console_text.h"

void print_module_name(const char *name, const char *alt_name)
{
  if (!name)
    {
      Console::put_text(alt_name ? alt_name : "");
      return;
    }

  // A module's name is its command line: the first word is the file name. Only a blank ends
  // it, and of a long path the tail is the part that tells modules apart.
  const char *end = name;
  while (*end && *end != ' ')
    ++end;

  int len = end - name;
  if (len > 56)
    {
      name = end - 56;
      len = 56;
    }
  Console::put_text(name, len);
}
