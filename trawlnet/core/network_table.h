// The table of local networks the finder searches, one exchange per entry.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/address.h"
#include "platform/system.h"

namespace trawlnet {

constexpr int amount = 5;

struct network_table {
    net_addr localsockets[amount];  // address to bind to; address_none marks an unset entry
    net_addr bcast_addrs[amount];   // only .addr is used: where the query goes
    int current_ip = 0;             // entries filled from the list file or the adapter list
};

// Zero-filled, then every local address unset.
void clear_network_table(network_table* table);

// Fills entry current_ip. A network that is left out gets a line in the
// narration and one on the error stream, as it changes what is found: a full
// table takes nothing more, and a network whose broadcast address is its own
// address (a /32, the upper address of a /31) is not entered, as its query
// would reach no one but the finder. An address that is not an address
// (address_none) is entered all the same, unset, so that it still counts;
// the caller reports it with warn_unset_entry once it has narrated the entry.
// false when nothing was entered.
bool enter_network(network_table* table, std::uint32_t local, std::uint32_t bcast, system_api& sys);

// One line on the error stream: entry is skipped, its address_text is not an address.
void warn_unset_entry(system_api& sys, int entry, std::string_view address_text);

}  // namespace trawlnet
