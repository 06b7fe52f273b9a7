// The program's entry: each platform's main (wmain on Windows) hands over the
// command line as UTF-8 strings (bytes as given on POSIX systems).
#pragma once

#include <string>
#include <vector>

namespace pipmark {

int run(const std::vector<std::string>& args);

}  // namespace pipmark
