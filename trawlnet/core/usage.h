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

// How many times the query goes to each network: 1 unless --tries says more.
inline constexpr int fewest_tries = 1;
inline constexpr int most_tries = 3;

// The command line with its option taken out: --tries N, only as the first
// argument and the one after it, so that every other argument keeps its
// meaning as a file name.
struct finder_command {
    int tries = fewest_tries;
    std::vector<std::string> args;  // the program name, then the file names
};

// Fills *command from args and returns -1; when --tries is not followed by
// 1, 2 or 3, says so on `errors` and returns the exit status 1.
int take_finder_options(const std::vector<std::string>& args, finder_command* command, std::FILE* errors);

}  // namespace trawlnet
