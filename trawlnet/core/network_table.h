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
    net_addr localsockets[amount];   // address to bind to; address_none marks an unset entry
    net_addr bcast_addrs[amount];    // only .addr is used: where the query goes
    std::uint32_t netmasks[amount];  // the mask, which tells the network's own hosts from other sources
    int current_ip = 0;              // entries filled from the list file or the adapter list
};

// Zero-filled, then every local address unset.
void clear_network_table(network_table* table);

// What became of a network offered to the table.
enum class entry_outcome {
    entered,
    own_broadcast,  // left out: its broadcast address is its own address
    table_full,     // left out: the table holds amount networks already
};

// Fills entry current_ip with local, its mask and its broadcast address
// (local OR NOT netmask). A network that is left out gets a line in the
// narration: a full table takes nothing more, and a network whose broadcast
// address is its own address (a /32, the upper address of a /31) is not
// entered, as its query would reach no one but the finder. An address that is
// not an address (address_none) is entered all the same, unset, so that it
// still counts. The caller says on the error stream what was not searched, in
// the words that fit its source.
entry_outcome enter_network(network_table* table, std::uint32_t local, std::uint32_t netmask, system_api& sys);

// Why a network was left out: "its broadcast address is its own address",
// "only 5 networks are searched".
std::string left_out_reason(entry_outcome outcome);

// Whether any entry is set: whether any query will be sent.
bool has_set_entry(const network_table& table);

// Why source is not a host of the network of local and netmask: "its address
// is outside the network", "... is the network's own address", "... is the
// network's broadcast address"; nullptr when it is one. On a network of two
// addresses (a /31, a point-to-point link) both are hosts.
const char* not_a_host_reason(std::uint32_t source, std::uint32_t local, std::uint32_t netmask);

// One line on the error stream: entry is skipped, its address_text is not an address.
void warn_unset_entry(system_api& sys, int entry, std::string_view address_text);

}  // namespace trawlnet
