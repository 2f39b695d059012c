#pragma once

// `mkbootimage inspect`: what a boot image holds, and whether its table and digests hold up.

#include <stdint.h>

#include <string>
#include <vector>

#include "attributes.h"
#include "boot_image.h"
#include "error.h"

namespace Mkbootimage {

struct Inspected_module
{
  unsigned index = 0;
  uint64_t flags = 0;
  uint64_t record = 0; // offsets in the image
  uint64_t contents = 0;
  uint32_t size = 0;
  uint32_t size_uncompressed = 0;
  std::string name, cmdline, md5sum_compr, md5sum_uncompr;
  std::string md5_of_contents;  // empty when the contents lie outside the image
  bool compr_matches = false;   // the stored digest matches the contents
  bool uncompr_checked = false; // stored uncompressed, so the second digest is checkable
  bool uncompr_matches = false;
};

struct Inspection
{
  std::string path;
  uint64_t size = 0;

  uint32_t zimage_magic = 0, zimage_start = 0, zimage_end = 0;

  bool has_info = false;
  uint64_t info_offset = 0;
  Image_info info = {};
  bool has_end_slot = false;
  uint32_t end_slot[2] = {}; // more significant word first

  bool has_header = false;
  Mod_header header = {};
  std::string loader_cmdline;
  std::vector<Inspected_module> modules;

  bool has_attrs = false;
  std::vector<Attribute> attrs;

  // What is wrong with the image; empty for a sound one.
  std::vector<std::string> problems;
};

// Reads and checks the image at `path`; an error means the file could not be read at all.
Result<Inspection> inspect_image(std::string const &path);

// Checks the image `img`, the contents of the file at `path`.
Inspection inspect_bytes(std::string const &path, std::vector<uint8_t> const &img);

// The problems of `in` as the tool reports them: one line each, naming the image.
std::string problem_lines(Inspection const &in);

// What `mkbootimage inspect` shows of `in`: the listing (text or JSON) for standard output,
// one line per problem for standard error, and the exit status: 0 for a sound image, else 1.
struct Inspect_report
{
  std::string out, err;
  int status;
};
Inspect_report inspect_report(Inspection const &in, bool json);

std::string inspection_text(Inspection const &in);
std::string inspection_json(Inspection const &in);

} // namespace Mkbootimage
