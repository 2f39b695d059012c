// mkbootimage: packs the loader and the modules of a manifest into one boot image, shows what
// an image holds, and takes an image apart into its modules and a manifest.

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "build.h"
#include "extract.h"
#include "files.h"
#include "inspect.h"

using namespace Mkbootimage;

namespace {

char const Usage[] = "usage: mkbootimage build -o IMAGE [--loader FILE] MANIFEST\n"
                     "       mkbootimage inspect IMAGE [--json]\n"
                     "       mkbootimage extract IMAGE DIR\n";

// Status 2 marks a wrong command line, apart from the 1 of a command that failed.
int usage_error(std::string const &what)
{
  fprintf(stderr, "mkbootimage: %s\n%s", what.c_str(), Usage);
  return 2;
}

int fail(Error const &e)
{
  fprintf(stderr, "mkbootimage: %s\n", e.text().c_str());
  return 1;
}

// Options and the manifest may come in any order. A repeated -o or --loader replaces the earlier
// value, but a second manifest is refused.
int build(std::vector<std::string> const &args)
{
  std::string output, loader = NQ_DEFAULT_LOADER, manifest;
  bool loader_given = false;
  for (size_t i = 0; i < args.size(); ++i)
    {
      std::string const &a = args[i];
      if (a == "-o" || a == "--loader")
        {
          // The value is the next argument whatever it looks like, so `-o --loader` names an
          // output file called --loader. The check keeps ++i inside the list.
          if (i + 1 == args.size())
            return usage_error(a + " needs a file");
          (a == "-o" ? output : loader) = args[++i];
          loader_given |= a == "--loader";
        }
      else if (a.size() > 1 && a[0] == '-')
        return usage_error("unknown option " + a);
      else if (manifest.empty())
        manifest = a;
      else
        return usage_error("more than one manifest");
    }
  if (output.empty())
    return usage_error("build needs -o IMAGE");
  if (manifest.empty())
    return usage_error("build needs a MANIFEST");
  // Only the built-in path gets this hint, since a missing default usually means the board isn't
  // built yet. A loader given by hand goes straight to build_image, whose error is shown instead.
  if (!loader_given && access(loader.c_str(), F_OK) != 0)
    return fail(error(loader, "the board build's loader does not exist yet: build the board"
                              " first, or give --loader FILE"));

  Result<Build_summary> r = build_image(manifest, loader, output);
  if (!r)
    return fail(r.error());
  // The range shown includes its last byte: 0x1000 bytes loaded at 0x8000 print as 0x8000-0x8fff.
  printf("%s: %u modules, %llu bytes, loads at 0x%llx-0x%llx\n", output.c_str(), r->modules,
         (unsigned long long)r->size, (unsigned long long)r->load_addr,
         (unsigned long long)(r->load_addr + r->size - 1));
  return 0;
}

// An unreadable file is an error without a listing. An image that was read gets its listing even
// when it has problems, and the report's status becomes the exit status.
int inspect(std::vector<std::string> const &args)
{
  std::string image;
  bool json = false;
  for (std::string const &a : args)
    {
      if (a == "--json")
        json = true;
      else if (a.size() > 1 && a[0] == '-')
        return usage_error("unknown option " + a);
      else if (image.empty())
        image = a;
      else
        return usage_error("more than one image");
    }
  if (image.empty())
    return usage_error("inspect needs an IMAGE");

  Result<Inspection> r = inspect_image(image);
  if (!r)
    return fail(r.error());
  Inspect_report const rep = inspect_report(*r, json);
  // Written by length, so a NUL byte in the text wouldn't cut the output short.
  fwrite(rep.out.data(), 1, rep.out.size(), stdout);
  fwrite(rep.err.data(), 1, rep.err.size(), stderr);
  return rep.status;
}

int extract(std::vector<std::string> const &args)
{
  // Names are collected first and counted afterwards, so an unknown option is reported before a
  // wrong number of names.
  std::vector<std::string> names;
  for (std::string const &a : args)
    {
      if (a.size() > 1 && a[0] == '-')
        return usage_error("unknown option " + a);
      names.push_back(a);
    }
  if (names.size() != 2)
    return usage_error("extract needs an IMAGE and a DIR");

  // The image is read whole before extract_image runs, so a failed read ends the command before
  // that call is given the folder.
  Result<std::vector<uint8_t>> img = read_file(names[0]);
  if (!img)
    return fail(img.error());
  Extract_report const rep = extract_image(names[0], *img, names[1]);
  fwrite(rep.out.data(), 1, rep.out.size(), stdout);
  fwrite(rep.err.data(), 1, rep.err.size(), stderr);
  return rep.status;
}

} // namespace

int main(int argc, char **argv)
{
  // A write past a file-size limit then fails with EFBIG like one to a full disk, and the
  // command removes what it made; the signal's default action would end the tool half-way.
  signal(SIGXFSZ, SIG_IGN);
  // The program's own name is left out, which makes the command the first entry.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty())
    return usage_error("no command");
  // Copied, not referenced, because the erase below removes that entry and shifts the others; the
  // commands then see only their own arguments.
  std::string const cmd = args.front();
  args.erase(args.begin());
  if (cmd == "build")
    return build(args);
  if (cmd == "inspect")
    return inspect(args);
  if (cmd == "extract")
    return extract(args);
  if (cmd == "-h" || cmd == "--help" || cmd == "help")
    {
      // Help that was asked for is a success and goes to standard output; usage_error prints the
      // same text to standard error.
      fputs(Usage, stdout);
      return 0;
    }
  return usage_error("unknown command " + cmd);
}
