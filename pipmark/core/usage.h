// --help and --version of the filter: taken only when the first argument is
// exactly one of their spellings, so any other log file name keeps working.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace pipmark {

// When args[1] is "--help", "-h" (or "/?" on Windows) prints the usage, when it
// is "--version" the program's name and version, to `out`; standard input and
// the log file are not touched. Returns -1 when args[1] is none of these
// (nothing printed), else the exit status: 0, or 1 when `out` could not be
// written (reported on `errors`).
int answerHelpOrVersion(const std::vector<std::string>& args, std::FILE* out, std::FILE* errors);

}  // namespace pipmark
