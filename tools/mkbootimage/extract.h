#pragma once

// `mkbootimage extract`: a sound image taken apart into its module files and a manifest from
// which `mkbootimage build` packs the same module table again.

#include <stdint.h>

#include <string>
#include <vector>

#include "error.h"
#include "inspect.h"

namespace Mkbootimage {

// The manifest's file name in the folder.
char const Extract_manifest_name[] = "image.manifest";

// Where one module's contents go in the folder.
struct Extract_entry
{
  std::string folder; // a folder of its own for a name already taken, else empty
  std::string file;   // in `folder`, or in the folder itself
  bool renamed;       // the file is not the module's name: a rebuilt image names it `file`
  std::string note;   // why the module is not under its own name at the top; empty if it is
};

struct Extract_plan
{
  std::vector<Extract_entry> entries; // one per module, in table order
  std::string manifest;               // the manifest's text
};

// The plan for the image `in` (which has no problems): files named by the image only where
// that is safe, and a manifest that carries every kind, name and command line. An error when
// a manifest cannot carry the image's table exactly.
Result<Extract_plan> plan_extract(Inspection const &in);

// What `mkbootimage extract` prints and returns for the image `img` (the contents of the file
// at `path`) and the folder `dir`: the image's problems as inspect prints them, or the files
// and the manifest written into `dir`, which must be new or empty. On any failure `dir` is left
// as it was.
struct Extract_report
{
  std::string out, err;
  int status;
};
Extract_report extract_image(std::string const &path, std::vector<uint8_t> const &img,
                             std::string const &dir);

} // namespace Mkbootimage
