// --help and --version of the finder: taken only when the first argument is
// exactly one of their spellings, so every other argument keeps its meaning.
#pragma once

#include <cstdio>

// When argv[1] is "--help", "-h" (or "/?" on Windows) prints the usage, when it
// is "--version" the program's name and version, to `out`. Returns -1 when
// argv[1] is none of these (nothing printed), else the exit status: 0, or 1
// when `out` could not be written (reported on `errors`).
int answer_help_or_version(int argc, const char* const* argv, std::FILE* out, std::FILE* errors);
