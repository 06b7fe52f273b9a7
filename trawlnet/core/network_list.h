// The network list file: lines "label : address mask ..." naming the local
// networks to search.
#pragma once

#include <cstdio>

#include "core/network_table.h"

namespace trawlnet {

// Reads the file to its end in pieces of at most 255 characters, echoing
// each, and enters one network per piece that names one. Returns 0, or the
// errno of a read that failed (a directory opens on Linux but cannot be read).
int read_network_list(std::FILE* ipstobelisted, network_table* table, std::FILE* console);

}  // namespace trawlnet
