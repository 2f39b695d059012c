// A case file, NAME.case:
//
//   # comments
//   base demo.log              the base: a log or another case, beside this file
//   tail fatal_end.log         optional: a log whose lines follow the composed ones
//
//   =  Scanning demo_roottask.elf
//   +  Verified the MD5 digests of 5 modules
//
// Below these come changes, each a group of lines (a blank line ends a group). The first
// character of each line says what it is, the rest is the line's text, blanks included:
//
//   =TEXT  a line of the base, kept           -TEXT  a line of the base, left out
//   +TEXT  a line added here                  -...   the base's lines from here up to the
//                                                    group's next = or - line, left out;
//                                                    =... keeps them
//
// The = and - lines of a group are the base's lines in that order, found by their text: the
// lines before the first "..." must stand in the base exactly once, those after each "..."
// exactly once behind it; a group that begins with "..." starts at the base's first line, one
// that ends with it runs to the base's end. Changes may not overlap. A case's lines end in LF
// alone; each added line gets the serial console's CR LF. Placeholders (log_fill.cc) are
// copied as they stand: they are filled after composing.

#include "log_case.h"

#include <algorithm>
#include <vector>

#include "boot_files.h"

namespace {

using Boot_files::die;

struct Line
{
  std::string text, end; // the line end: "\r\n", "\n", or "" for a last line without one
};

std::vector<Line> lines_of(std::string const &s)
{
  std::vector<Line> v;
  for (size_t i = 0; i < s.size();)
    {
      size_t const nl = s.find('\n', i);
      if (nl == std::string::npos)
        {
          v.push_back({ s.substr(i), "" });
          break;
        }
      size_t const e = nl > i && s[nl - 1] == '\r' ? nl - 1 : nl;
      v.push_back({ s.substr(i, e - i), s.substr(e, nl + 1 - e) });
      i = nl + 1;
    }
  return v;
}

struct Step
{
  char op; // '=', '-' or '+'
  bool gap;
  std::string text;
  unsigned line;
};

struct Change
{
  std::vector<Step> steps;
  size_t begin = 0, end = 0; // the base lines it stands for
  std::vector<Line> out;
};

std::string quoted(std::string const &s)
{
  return "\"" + s + "\"";
}

// Where the base lines `texts` stand, consecutively, in `base` at or behind `from`: exactly
// once, or die naming `at`.
size_t find_once(std::vector<Line> const &base, size_t from, std::vector<std::string> const &texts,
                 std::string const &at, std::string const &base_name)
{
  std::vector<size_t> found;
  for (size_t i = from; i + texts.size() <= base.size(); ++i)
    {
      size_t n = 0;
      while (n < texts.size() && base[i + n].text == texts[n])
        ++n;
      if (n == texts.size())
        found.push_back(i);
    }
  bool const one = texts.size() == 1;
  std::string const what
      = one ? "the line " + quoted(texts[0])
            : "the " + std::to_string(texts.size()) + " lines from " + quoted(texts[0]);
  std::string const where = from ? " behind line " + std::to_string(from) : "";
  if (found.empty())
    die(at + what + (one ? " is" : " are") + " not in " + base_name + where);
  if (found.size() > 1)
    die(at + what + (one ? " stands " : " stand ") + std::to_string(found.size()) + " times in "
        + base_name + where + " (lines " + std::to_string(found[0] + 1) + ", "
        + std::to_string(found[1] + 1) + (found.size() > 2 ? ", ..." : "")
        + "): add a line of the base beside it");
  return found[0];
}

// Finds the base lines of `c` and what they become.
void place(Change &c, std::vector<Line> const &base, std::string const &path,
           std::string const &base_name)
{
  // The base line of each = or - step: the runs of them between the gaps, found in order.
  size_t const none = std::string::npos;
  std::vector<size_t> pos(c.steps.size(), none);
  size_t from = 0;
  for (size_t i = 0; i < c.steps.size();)
    {
      if (c.steps[i].op == '+' || c.steps[i].gap)
        {
          ++i;
          continue;
        }
      std::vector<size_t> members;
      std::vector<std::string> texts;
      std::string const at = path + ":" + std::to_string(c.steps[i].line) + ": ";
      for (; i < c.steps.size() && !c.steps[i].gap; ++i)
        if (c.steps[i].op != '+')
          {
            members.push_back(i);
            texts.push_back(c.steps[i].text);
          }
      from = find_once(base, from, texts, at, base_name);
      for (size_t k = 0; k < members.size(); ++k)
        pos[members[k]] = from + k;
      from += texts.size();
    }

  auto const first
      = std::find_if(c.steps.begin(), c.steps.end(), [](Step const &s) { return s.op != '+'; });
  size_t cur = first->gap ? 0 : pos[first - c.steps.begin()];
  c.begin = cur;
  for (size_t i = 0; i < c.steps.size(); ++i)
    {
      Step const &s = c.steps[i];
      if (s.op == '+')
        c.out.push_back({ s.text, "\r\n" });
      else if (s.gap)
        {
          auto next = std::find_if(pos.begin() + i, pos.end(), [&](size_t p) { return p != none; });
          size_t const to = next == pos.end() ? base.size() : *next;
          if (s.op == '=')
            c.out.insert(c.out.end(), base.begin() + cur, base.begin() + to);
          cur = to;
        }
      else
        {
          if (s.op == '=')
            c.out.push_back(base[cur]);
          ++cur;
        }
    }
  c.end = cur;
}

std::string composed(std::string const &path, unsigned depth)
{
  Boot_files::Bytes const bytes = Boot_files::read_file(path);
  std::string const text(bytes.begin(), bytes.end());
  if (!is_case(path))
    return text;
  if (depth > 8)
    die(path + ": bases nested more than 8 deep (a case that is its own base?)");

  std::string const dir = path.substr(0, path.rfind('/') + 1);
  std::string base_path, tail_path;
  std::vector<Change> changes;
  bool in_change = false;
  unsigned n = 0;
  for (Line const &l : lines_of(text))
    {
      std::string const at = path + ":" + std::to_string(++n) + ": ";
      std::string const &t = l.text;
      if (l.end == "\r\n" || t.find('\r') != std::string::npos)
        die(at + "a carriage return: a case's lines end in LF alone, composing adds the CR");
      if (t.empty())
        {
          in_change = false;
          continue;
        }
      if (t[0] == '#')
        continue;
      if (base_path.empty())
        {
          if (t.compare(0, 5, "base ") || t.size() == 5)
            die(at + "a case begins with \"base FILE\", the log it differs from");
          base_path = dir + t.substr(5);
          continue;
        }
      if (changes.empty() && tail_path.empty() && t.compare(0, 5, "tail ") == 0 && t.size() > 5)
        {
          tail_path = dir + t.substr(5);
          continue;
        }
      if (t[0] != '=' && t[0] != '-' && t[0] != '+')
        die(at
            + "each line of a change begins with = (a line of the base kept), - (left out) "
              "or + (added)");
      if (!in_change)
        changes.emplace_back();
      in_change = true;
      Step const s{ t[0], t[0] != '+' && t.compare(1, std::string::npos, "...") == 0, t.substr(1),
                    n };
      std::vector<Step> &steps = changes.back().steps;
      if (s.gap)
        {
          auto last = std::find_if(steps.rbegin(), steps.rend(),
                                   [](Step const &x) { return x.op != '+'; });
          if (last != steps.rend() && last->gap)
            die(at + "two \"...\" with no line of the base between them");
        }
      steps.push_back(s);
    }
  if (base_path.empty())
    die(path + ": no \"base FILE\" line");

  std::vector<Line> const base = lines_of(composed(base_path, depth + 1));
  for (Change &c : changes)
    {
      if (std::all_of(c.steps.begin(), c.steps.end(), [](Step const &s) { return s.op == '+'; }))
        die(path + ":" + std::to_string(c.steps[0].line)
            + ": a change needs a line of the base (=TEXT or -TEXT) to stand by");
      place(c, base, path, base_path);
    }
  std::sort(changes.begin(), changes.end(),
            [](Change const &a, Change const &b) { return a.begin < b.begin; });
  std::vector<Line> out;
  size_t cur = 0;
  for (Change const &c : changes)
    {
      if (c.begin < cur)
        die(path + ":" + std::to_string(c.steps[0].line)
            + ": this change overlaps another one in the base's lines");
      out.insert(out.end(), base.begin() + cur, base.begin() + c.begin);
      out.insert(out.end(), c.out.begin(), c.out.end());
      cur = c.end;
    }
  out.insert(out.end(), base.begin() + cur, base.end());
  if (!tail_path.empty())
    {
      std::vector<Line> const tail = lines_of(composed(tail_path, depth + 1));
      out.insert(out.end(), tail.begin(), tail.end());
    }
  // A last line without its end that no longer comes last gets the console's.
  std::string log;
  for (size_t i = 0; i < out.size(); ++i)
    log += out[i].text + (out[i].end.empty() && i + 1 < out.size() ? "\r\n" : out[i].end);
  return log;
}

} // namespace

bool is_case(std::string const &path)
{
  std::string const suffix = ".case";
  return path.size() > suffix.size()
         && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string composed_log(std::string const &path)
{
  return composed(path, 0);
}
