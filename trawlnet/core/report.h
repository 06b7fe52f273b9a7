// Failures a person has to act on, reported the same way everywhere:
// trawlnet: cannot VERB WHAT "PATH": REASON
#pragma once

#include <string>
#include <string_view>

#include "platform/system.h"

namespace trawlnet {

// "VERB WHAT \"PATH\"", e.g. open the network list file "nets.txt".
std::string on_file(std::string_view verb_what, const std::string& path);

// Writes "trawlnet: cannot ACTION: REASON" and consequence (which starts with
// its own separator, e.g. "; the devices are listed on the console") as one
// line on the error stream.
void warn_cannot(system_api& sys, const std::string& action, const std::string& reason,
                 std::string_view consequence = {});

}  // namespace trawlnet
