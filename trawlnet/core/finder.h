// The finder's run: the socket library, the network table from the network
// list file or the adapter list, one exchange per entry, the device list.
#pragma once

#include <cstdio>

#include "core/address.h"
#include "platform/net.h"

struct finder_io {
    const net_api* net;
    std::FILE* console;  // the narration and, without a device list file, the devices
    std::FILE* errors;   // failures a person has to act on
};

// The whole run for the command line argc/argv; returns the exit status.
int run_finder(int argc, const char* const* argv, const finder_io& io);

// Prints the host name and puts its first table_size - 1 addresses into
// localsockets. 1 when the name cannot be read or resolved, else 0.
int search_local_conns(const finder_io& io, net_addr* localsockets, int table_size);
// Prints the host name and resolves it, changing nothing. 1 on failure.
int check_local_conns(const finder_io& io, net_addr* localsockets, int table_size);
