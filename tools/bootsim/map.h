#pragma once

// The final physical memory map of a run: the loader's RAM list, its region list and the RAM
// no region uses, as rows from low to high addresses, drawn as an SVG picture or given as JSON.

#include <stdint.h>

#include <string>
#include <vector>

#include "image.h"
#include "report.h"
#include "run.h"

namespace Bootsim {

struct Map_row
{
  enum Source
  {
    Ram,    // an entry of the RAM list
    Region, // an entry of the region list
    Free,   // RAM that no region covers
  } source;
  uint64_t first, last; // both inclusive
  unsigned type;        // Region::Type; unused for Free
  int sub_type;
  std::string name;
  unsigned depth; // how many rows above it contain it
};

// Every row in address order: a row that contains the next comes first, RAM before regions.
std::vector<Map_row> map_rows(Report const &r);

// "ram", "regions" or "free".
char const *source_name(Map_row::Source s);

// The type's label in the picture and the JSON: a region type's name, or "free".
std::string row_type(Map_row const &row);

// The picture: one row per entry with its name, first and last address, size and a bar on a
// logarithmic size scale, under an overview of the whole range to scale.
std::string map_svg(Boot_image const &img, Board_setup const &board, Report const &r);

} // namespace Bootsim
