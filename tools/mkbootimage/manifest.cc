/*
 * Parses a manifest line by line into the loader's command line and a list of modules in file
 * order. Each line loses its comment and outer blanks, then splits into a keyword, a file and
 * arguments. The keyword table drives both the parsing and the way back from a kind to its word.
 * Errors carry the line number where one applies, and the first one ends the parse.
 */
#include "manifest.h"

#include <errno.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "boot_image.h"

namespace Mkbootimage {

namespace {

// Newline is missing because getline has already removed it; the carriage return is here so that
// lines ending in CR LF parse alike.
char const *const Blanks = " \t\r\f\v";

std::string trim(std::string const &s)
{
  size_t b = s.find_first_not_of(Blanks);
  if (b == std::string::npos)
    return "";
  size_t e = s.find_last_not_of(Blanks);
  return s.substr(b, e - b + 1);
}

// Splits off the first blank-delimited word of `s`; `rest` gets what follows, trimmed.
std::string first_word(std::string const &s, std::string *rest)
{
  // Expects `s` without leading blanks; with one, the word would come back empty.
  size_t e = s.find_first_of(Blanks);
  if (e == std::string::npos)
    {
      *rest = "";
      return s;
    }
  *rest = trim(s.substr(e));
  return s.substr(0, e);
}

// Keeps the slash so a file name can be appended directly: "a/b.txt" gives "a/", and "b.txt" gives
// an empty string.
std::string folder_of(std::string const &path)
{
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

struct Keyword
{
  char const *word;
  uint64_t kind;
  bool unique; // at most one entry of this kind
};

Keyword const Keywords[] = {
  { "kernel", Mod_info_flag_mod_kernel, true },
  { "sigma0", Mod_info_flag_mod_sigma0, true },
  { "roottask", Mod_info_flag_mod_roottask, true },
  { "module", Mod_info_flag_mod_unspec, false },
};

} // namespace

// A path that ends in a slash gives an empty name, which the parser uses to refuse folders.
std::string base_name(std::string const &path)
{
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

char const *kind_name(uint64_t kind)
{
  for (Keyword const &k : Keywords)
    if (k.kind == kind)
      return k.word;
  return "unknown";
}

Result<Manifest> parse_manifest(std::string const &path, std::string const &text)
{
  Manifest m;
  m.path = path;
  m.name = base_name(path);
  m.bootstrap_cmdline = "bootstrap";
  std::string const folder = folder_of(path);

  unsigned bootstrap_line = 0;
  // Indexed by kind. Lines count from 1, so 0 means that no entry of the kind has been seen.
  unsigned first_line[Mod_info_flag_mod_mask + 1] = {};
  std::istringstream in(text);
  std::string raw;
  unsigned line = 0;
  while (std::getline(in, raw))
    {
      ++line;
      if (raw.find('\0') != std::string::npos)
        return error(path, line, "contains a NUL byte; a manifest is a text file");
      // A '#' starts a comment anywhere, even inside an argument. Without one, find gives npos and
      // substr keeps the whole line.
      std::string entry = trim(raw.substr(0, raw.find('#')));
      if (entry.empty())
        continue;

      std::string args;
      std::string const word = first_word(entry, &args);
      if (word == "bootstrap")
        {
          if (bootstrap_line)
            return error(path, line,
                         "second bootstrap entry (the first is on line "
                             + std::to_string(bootstrap_line) + ")");
          // Set even when there are no arguments, so a bare bootstrap line still counts as the one
          // allowed.
          bootstrap_line = line;
          if (!args.empty())
            m.bootstrap_cmdline += " " + args;
          continue;
        }

      Keyword const *kw = nullptr;
      for (Keyword const &k : Keywords)
        if (word == k.word)
          kw = &k;
      if (!kw)
        return error(path, line,
                     "unknown keyword '" + word
                         + "' (expected bootstrap, kernel, sigma0, roottask or module)");
      if (kw->unique && first_line[kw->kind])
        return error(path, line,
                     "second " + word + " entry (the first is on line "
                         + std::to_string(first_line[kw->kind]) + ")");
      if (!first_line[kw->kind])
        first_line[kw->kind] = line;

      if (args.empty())
        return error(path, line, word + " entry without a FILE");
      // Tested before the push, so exactly Max_modules entries are accepted and the next one is
      // refused.
      if (m.modules.size() == Max_modules)
        return error(path, line,
                     "more than " + std::to_string(unsigned(Max_modules))
                         + " modules: the loader's module information record holds "
                         + std::to_string(unsigned(Max_modules)) + " entries");

      Manifest_module mod;
      mod.kind = kw->kind;
      // first_word writes `rest` before it last reads its input, so passing `args` as both would
      // spoil the word; hence the copy.
      std::string const entry_args = args;
      std::string const file = first_word(entry_args, &args);
      // Relative files are taken from the manifest's folder, not the working directory: "bin/k" in
      // "cfg/m.txt" becomes "cfg/bin/k". `file` has at least one character, as `args` was trimmed
      // and not empty.
      mod.path = file[0] == '/' ? file : folder + file;
      mod.name = base_name(file);
      if (mod.name.empty())
        return error(path, line, "'" + file + "' names a folder, not a file");
      // The command line starts with the module's name, like argv[0]: "bin/k -v" gives "k -v", and
      // "bin/k" alone gives "k".
      mod.cmdline = args.empty() ? mod.name : mod.name + " " + args;
      mod.line = line;
      m.modules.push_back(std::move(mod));
    }

  // Checked after the loop because the kernel entry may stand on any line; for the same reason the
  // error has no line number.
  if (!first_line[Mod_info_flag_mod_kernel])
    return error(path, "no kernel entry; an image needs one 'kernel FILE ARGS' line");
  return m;
}

Result<Manifest> read_manifest(std::string const &path)
{
  std::ifstream f(path, std::ios::binary);
  if (!f)
    return error(path, strerror(errno));
  // An empty file leaves the text empty and so ends in the missing-kernel error, not in a read
  // error.
  std::ostringstream text;
  text << f.rdbuf();
  if (f.bad())
    return error(path, strerror(errno));
  return parse_manifest(path, text.str());
}

} // namespace Mkbootimage
