#pragma once

// Expected boot logs stated as what a boot does differently from another: a case file
// (NAME.case) names its base log and lists the base's lines it keeps around a change, leaves
// out or adds; the composed log is the base with these changes. The format is in log_case.cc.

#include <string>

// Whether `path` names a case: its name ends in ".case".
bool is_case(std::string const &path);

// The expected log `path` states: a whole log as it is, or the composed log of a case. A case
// that cannot be composed ends the program with status 2 and a message that names its file and
// line.
std::string composed_log(std::string const &path);
