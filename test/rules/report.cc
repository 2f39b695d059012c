#include <stdio.h>
#include <unistd.h>

#include <mutex>

#include "report.h"

namespace Rules {

const char *out_path;

namespace {

std::mutex report_lock;

[[noreturn]] void end(const std::string &line, int status)
{
  std::lock_guard<std::mutex> hold(report_lock);
  fputs(line.c_str(), stderr);
  fflush(stderr);
  if (out_path)
    if (FILE *f = fopen(out_path, "a"))
      {
        fputs(line.c_str(), f);
        fclose(f);
      }
  _exit(status);
}

} // namespace

void breach(const char *rule, unsigned cpu, const std::string &what)
{
  end("rules: " + std::string(rule) + ": CPU " + std::to_string(cpu) + " " + what + "\n", 3);
}

void fail(const std::string &message)
{
  end(message + "\n", 2);
}

std::string hex(uint64_t v)
{
  char b[24];
  snprintf(b, sizeof b, "0x%08llx", (unsigned long long)v);
  return b;
}

std::string at(const Insn &i)
{
  return "at " + hex(i.vaddr)
         + (i.phys != i.vaddr && i.phys != ~0ull ? " (" + hex(i.phys) + ")" : "") + " '" + i.text
         + "'";
}

} // namespace Rules
