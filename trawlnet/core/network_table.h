// The table of local networks the finder searches, one exchange per entry.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/address.h"

namespace trawlnet {

constexpr int amount = 5;

struct network_table {
    net_addr localsockets[amount];  // address to bind to; address_none marks an unset entry
    net_addr bcast_addrs[amount];   // only .addr is used: where the query goes
    int current_ip = 0;             // entries filled from the list file or the adapter list
};

// Zero-filled, then every local address unset.
void clear_network_table(network_table* table);

// Fills entry current_ip. A full table takes nothing more: the network gets
// one line on the console saying it is left out, and false is returned.
bool enter_network(network_table* table, std::uint32_t local, std::uint32_t bcast, std::FILE* console);

}  // namespace trawlnet
