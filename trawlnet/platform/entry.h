// The program's entry: each platform's main (wmain on Windows) hands over the
// command line as UTF-8 texts (bytes as given on POSIX systems), the program
// name first.
#pragma once

#include <string>
#include <vector>

namespace trawlnet {

int run(const std::vector<std::string>& args);

}  // namespace trawlnet
