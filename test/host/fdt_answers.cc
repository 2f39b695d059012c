#include "fdt_answers.h"

#include <stdio.h>

#include <sstream>
#include <vector>

namespace Host {

namespace {

std::string unhex(std::string const &h)
{
  std::string s;
  if (h == "-")
    return s;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return s;
}

std::string ranges(char const *what, Fdt::Status s, Fdt::Ranges const &r)
{
  std::string out = what;
  if (!s.ok())
    return out + " error";
  char b[48];
  for (unsigned i = 0; i < r.count; ++i)
    {
      snprintf(b, sizeof(b), " 0x%llx+0x%llx", static_cast<unsigned long long>(r.range[i].base),
               static_cast<unsigned long long>(r.range[i].size));
      out += b;
    }
  return out;
}

std::string cells(Fdt const &fdt)
{
  // libfdt refuses #address-cells 0 and either above 4.
  Fdt::Cells c;
  if (!fdt.root_cells(c).ok() || c.address < 1 || c.address > 4 || c.size > 4)
    return "cells error";
  return "cells " + std::to_string(c.address) + " " + std::to_string(c.size);
}

} // namespace

std::string fdt_reader_answers(Fdt const &fdt, std::string const &reference)
{
  if (!fdt.valid())
    return "check refused\nend\n";
  std::string out = "check 0\n";
  std::istringstream in(reference);
  for (std::string line; std::getline(in, line);)
    {
      std::istringstream words(line);
      std::string key;
      words >> key;
      Fdt::Ranges r;
      if (key == "size")
        out += "size " + std::to_string(fdt.total_size());
      else if (key == "cells")
        out += cells(fdt);
      else if (key == "memory")
        out += ranges("memory", fdt.memory(r), r);
      else if (key == "reservations")
        out += ranges("reservations", fdt.reservations(r), r);
      else if (key == "reserved")
        out += ranges("reserved", fdt.reserved_memory(r), r);
      else if (key == "prop")
        {
          std::string path, name;
          words >> path >> name;
          out += "prop " + path + " " + name;
          Fdt::Property p;
          if (fdt.property(unhex(path).c_str(), unhex(name).c_str(), p).ok())
            out += " " + std::to_string(p.data - reinterpret_cast<char const *>(fdt.address()))
                   + " " + std::to_string(p.length);
          else
            out += " none";
        }
      else
        continue;
      out += "\n";
    }
  return out + "end\n";
}

std::vector<std::string> fdt_blocks(std::string const &output)
{
  std::vector<std::string> blocks;
  std::string block;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    {
      block += line + "\n";
      if (line == "end")
        {
          blocks.push_back(block);
          block.clear();
        }
    }
  return blocks;
}

} // namespace Host
