// The finder's run: the socket library, the network table from the network
// list file or the adapter list, one exchange per entry, the device list.
#pragma once

#include <string>
#include <vector>

#include "core/address.h"
#include "platform/system.h"

namespace trawlnet {

// The whole run for the command line args (the program name first); returns
// the exit status.
int run_finder(const std::vector<std::string>& args, system_api& sys);

// Prints the host name and puts its first table_size - 1 addresses into
// localsockets. 1 when the name cannot be read or resolved, else 0.
int search_local_conns(system_api& sys, net_addr* localsockets, int table_size);
// Prints the host name and resolves it, changing nothing. 1 on failure.
int check_local_conns(system_api& sys, net_addr* localsockets, int table_size);

}  // namespace trawlnet
