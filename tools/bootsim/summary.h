#pragma once

// The summary printed after the console log, and the same facts as one JSON object.

#include <string>

#include "image.h"
#include "report.h"
#include "run.h"

namespace Bootsim {

// The line that separates the console log from the summary.
inline constexpr char Summary_heading[] = "==== bootsim summary ====";

// A region type's name ("kernel", "ram", ...), "unknown" for a type the loader has no name for.
char const *region_type(unsigned type);

// How the run ended, in one line.
std::string end_text(Report const &r);

// The summary's lines, starting with Summary_heading.
std::string summary_text(Boot_image const &img, Board_setup const &board, Report const &r);

// One JSON object with the console log in "console" (as given) and the exit status.
std::string summary_json(Boot_image const &img, Board_setup const &board, Report const &r,
                         std::string const &console, int exit_status);

} // namespace Bootsim
