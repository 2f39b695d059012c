#include "extract.h"
#include "hex.h"

#include <limits.h>

#include <algorithm>
#include <map>

#include "boot_image.h"
#include "manifest.h"
#include "output_folder.h"

namespace Mkbootimage {

namespace {

bool has_control(std::string const &s)
{
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Why `name` cannot stand as a file in the folder, as the image has it; empty when it can. A
// manifest's FILE is one word, and a module's name is that file's base name.
std::string name_problem(std::string const &name)
{
  if (name.empty())
    return "is empty";
  if (name[0] == '/')
    return "is an absolute path";
  if (name.find("..") != std::string::npos)
    return "holds \"..\"";
  if (name.find('/') != std::string::npos)
    return "holds a slash";
  if (name == ".")
    return "is \".\"";
  if (has_control(name))
    return "holds a control character";
  if (name.find(' ') != std::string::npos)
    return "holds a blank, which a manifest's FILE cannot";
  if (name.find('#') != std::string::npos)
    return "holds '#', which starts a manifest comment";
  if (name.size() > NAME_MAX)
    return "is longer than " + std::to_string(NAME_MAX) + " bytes";
  return "";
}

// Splits `cmdline` into `first` and the arguments a manifest line gives behind it: build makes
// a command line of "FIRST" alone, or "FIRST", one blank and the arguments as they stand on
// the line (trimmed, up to any '#'). Returns why that cannot give `cmdline` back; empty when
// it can.
std::string split_cmdline(std::string const &cmdline, std::string const &first, std::string *args)
{
  args->clear();
  if (cmdline == first)
    return "";
  if (cmdline.compare(0, first.size(), first) != 0 || cmdline[first.size()] != ' ')
    return "does not begin with '" + shown(first) + "' and a blank";
  *args = cmdline.substr(first.size() + 1);
  if (args->empty() || args->front() == ' ' || args->back() == ' ')
    return "has blanks at the start or end of its arguments, which a manifest line drops";
  if (has_control(*args))
    return "holds a control character";
  if (args->find('#') != std::string::npos)
    return "holds '#', which starts a manifest comment";
  return "";
}

Status fill(Output_folder &out, Inspection const &in, std::vector<uint8_t> const &img,
            Extract_plan const &plan)
{
  Status s = out.open();
  for (size_t i = 0; s && i < plan.entries.size(); ++i)
    {
      Extract_entry const &e = plan.entries[i];
      if (!e.folder.empty())
        s = out.make_folder(e.folder);
      if (s)
        s = out.write(e.folder, e.file, img.data() + in.modules[i].contents, in.modules[i].size);
    }
  if (s)
    s = out.write("", Extract_manifest_name,
                  reinterpret_cast<uint8_t const *>(plan.manifest.data()), plan.manifest.size());
  if (s)
    s = out.sync();
  return s;
}

std::string failure(Error const &e)
{
  return "mkbootimage: " + e.text() + "\n";
}

} // namespace

Result<Extract_plan> plan_extract(Inspection const &in)
{
  std::string const &image = in.path;
  std::string loader_args;
  std::string why = split_cmdline(in.loader_cmdline, "bootstrap", &loader_args);
  if (!why.empty())
    return error(image, "the loader's command line '" + shown(in.loader_cmdline) + "' " + why
                            + "; a manifest cannot carry it");

  // First the modules that keep their names as files at the top of the folder, each name
  // once; the manifest's own name is taken before any.
  size_t const n = in.modules.size();
  std::vector<Extract_entry> entries(n);
  std::vector<std::string> args(n);
  std::map<std::string, std::string> owner = { { Extract_manifest_name, "the manifest's" } };
  unsigned first_of_kind[Mod_info_flag_mod_mask + 1] = {};
  for (size_t i = 0; i < n; ++i)
    {
      Inspected_module const &m = in.modules[i];
      std::string const what = "module " + std::to_string(i);
      uint64_t const kind = m.flags & Mod_info_flag_mod_mask;
      if (kind != Mod_info_flag_mod_unspec && first_of_kind[kind])
        return error(image, what + ": a second " + kind_name(kind) + " (the first is module "
                                + std::to_string(first_of_kind[kind] - 1) + "); a manifest has one "
                                + kind_name(kind) + " entry");
      first_of_kind[kind] = unsigned(i) + 1;
      if (m.size_uncompressed != m.size)
        return error(image, what + ": stored compressed (" + std::to_string(m.size) + " bytes, "
                                + std::to_string(m.size_uncompressed)
                                + " uncompressed); build stores modules as they are");
      why = split_cmdline(m.cmdline, m.name, &args[i]);
      if (!why.empty())
        return error(image, what + ": command line '" + shown(m.cmdline) + "' " + why
                                + "; a manifest cannot carry it");
      if (name_problem(m.name).empty() && owner.insert({ m.name, what + "'s" }).second)
        entries[i] = { "", m.name, false, "" };
    }

  // Then the others, under names no file at the top has: a name that is taken keeps its
  // name in a folder of its own, one that cannot be a file name gets a name of its own.
  auto own_name = [&](size_t i) {
    std::string const base = "module-" + std::to_string(i);
    std::string s = base;
    for (unsigned k = 2; !owner.insert({ s, "" }).second; ++k)
      s = base + "-" + std::to_string(k);
    return s;
  };
  for (size_t i = 0; i < n; ++i)
    {
      if (!entries[i].file.empty())
        continue;
      Inspected_module const &m = in.modules[i];
      std::string const what
          = "module " + std::to_string(i) + ": its name '" + shown(m.name) + "' ";
      std::string const own = own_name(i);
      why = name_problem(m.name);
      if (why.empty())
        entries[i] = { own, m.name, false,
                       what + "is " + owner[m.name] + " too; written in the folder " + own
                           + ", which keeps it" };
      else
        entries[i] = { "", own, true,
                       what + why + "; written as " + own
                           + ", the name a build of this manifest gives it" };
    }

  std::string t = "# The boot image " + shown(base_name(image))
                  + " taken apart by `mkbootimage extract`. A build of this manifest\n"
                    "# packs the same modules in the same order, with the same kinds, names and"
                    " command\n# lines; a note above an entry says where a name could not be"
                    " kept.\n";
  t += "bootstrap" + (loader_args.empty() ? "" : " " + loader_args) + "\n\n";
  for (size_t i = 0; i < n; ++i)
    {
      Extract_entry const &e = entries[i];
      if (!e.note.empty())
        t += "# " + e.note + "\n";
      std::string const file = e.folder.empty() ? e.file : e.folder + "/" + e.file;
      t += std::string(kind_name(in.modules[i].flags & Mod_info_flag_mod_mask)) + " " + file
           + (args[i].empty() ? "" : " " + args[i]) + "\n";
    }
  return Extract_plan{ entries, t };
}

Extract_report extract_image(std::string const &path, std::vector<uint8_t> const &img,
                             std::string const &dir)
{
  Inspection const in = inspect_bytes(path, img);
  if (!in.problems.empty())
    return { "", problem_lines(in), 1 };
  Result<Extract_plan> plan = plan_extract(in);
  if (!plan)
    return { "", failure(plan.error()), 1 };

  Output_folder out(dir);
  Status const s = fill(out, in, img, *plan);
  if (!s)
    {
      out.remove_made();
      return { "", failure(s.error()), 1 };
    }

  size_t const n = in.modules.size();
  std::string o = dir + ": " + std::to_string(n) + (n == 1 ? " module and " : " modules and ")
                  + Extract_manifest_name + "\n";
  for (Extract_entry const &e : plan->entries)
    if (!e.note.empty())
      o += "  " + e.note + "\n";
  return { o, "", 0 };
}

} // namespace Mkbootimage
