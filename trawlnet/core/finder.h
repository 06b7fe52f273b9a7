// The finder's run: the socket library, the network table from the network
// list file or the adapter list, one exchange per entry, the device list.
#pragma once

#include <string>
#include <vector>

#include "platform/system.h"

namespace trawlnet {

// The whole run for the command line args (the program name first, then the
// file names), each network's query sent tries times (1 to 3); returns the
// exit status.
int run_finder(const std::vector<std::string>& args, system_api& sys, int tries = 1);

}  // namespace trawlnet
