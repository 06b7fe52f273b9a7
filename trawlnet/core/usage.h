// --help and --version of the finder: taken only when the first argument is
// exactly one of their spellings, so every other argument keeps its meaning.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace trawlnet {

// When args[1] is "--help", "-h" (or "/?" on Windows) prints the usage, when it
// is "--version" the program's name and version, to `out`. Returns -1 when
// args[1] is none of these (nothing printed), else the exit status: 0, or 1
// when `out` could not be written (reported on `errors`).
int answer_help_or_version(const std::vector<std::string>& args, std::FILE* out, std::FILE* errors);

}  // namespace trawlnet
