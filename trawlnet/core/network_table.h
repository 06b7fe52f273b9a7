// The table of local networks the finder searches, one exchange per entry.
#pragma once

#include <cstdint>
#include <string>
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

// What became of a network offered to the table.
enum class entry_outcome {
    entered,
    own_broadcast,  // left out: its broadcast address is its own address
    table_full,     // left out: the table holds amount networks already
};

// Fills entry current_ip. A network that is left out gets a line in the
// narration: a full table takes nothing more, and a network whose broadcast
// address is its own address (a /32, the upper address of a /31) is not
// entered, as its query would reach no one but the finder. An address that is
// not an address (address_none) is entered all the same, unset, so that it
// still counts. The caller says on the error stream what was not searched, in
// the words that fit its source.
entry_outcome enter_network(network_table* table, std::uint32_t local, std::uint32_t bcast, system_api& sys);

// Why a network was left out: "its broadcast address is its own address",
// "only 5 networks are searched".
std::string left_out_reason(entry_outcome outcome);

// Whether any entry is set: whether any query will be sent.
bool has_set_entry(const network_table& table);

// One line on the error stream: entry is skipped, its address_text is not an address.
void warn_unset_entry(system_api& sys, int entry, std::string_view address_text);

}  // namespace trawlnet
