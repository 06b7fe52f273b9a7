// Failures a person has to act on, reported the same way everywhere:
// trawlnet: cannot VERB WHAT "PATH": REASON
#pragma once

#include <string>
#include <string_view>

#include "platform/system.h"

namespace trawlnet {

// "VERB WHAT \"PATH\"", e.g. open the network list file "nets.txt".
std::string on_file(std::string_view verb_what, const std::string& path);

// Writes "trawlnet: TEXT" as one line on the error stream, after flushing the
// narration, so that the two read in order when they share one console.
void warn(system_api& sys, std::string_view text);

// Writes "trawlnet: cannot ACTION: REASON" and consequence (which starts with
// its own separator, e.g. "; the devices are listed on the console") as one
// line on the error stream.
void warn_cannot(system_api& sys, const std::string& action, const std::string& reason,
                 std::string_view consequence = {});

}  // namespace trawlnet
