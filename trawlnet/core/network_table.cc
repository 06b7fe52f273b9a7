#include "core/network_table.h"

#include <bit>
#include <string>

#include "core/report.h"

namespace trawlnet {

void clear_network_table(network_table* table) {
    *table = network_table{};
    for (net_addr& local : table->localsockets) {
        local.family = address_family_ipv4;
        local.port = 0;
        local.addr = address_none;
    }
}

entry_outcome enter_network(network_table* table, std::uint32_t local, std::uint32_t netmask, system_api& sys) {
    const std::uint32_t bcast = local | ~netmask;
    entry_outcome outcome = entry_outcome::entered;
    if (local != address_none && bcast == local) {
        outcome = entry_outcome::own_broadcast;
    } else if (table->current_ip >= amount) {
        outcome = entry_outcome::table_full;
    }
    if (outcome != entry_outcome::entered) {
        say(sys, "network %s (broadcast %s) left out: %s \n", format_dotted(local).text, format_dotted(bcast).text,
            left_out_reason(outcome).c_str());
        return outcome;
    }
    table->localsockets[table->current_ip].addr = local;
    table->bcast_addrs[table->current_ip].addr = bcast;
    table->netmasks[table->current_ip] = netmask;
    ++table->current_ip;
    return outcome;
}

std::string left_out_reason(entry_outcome outcome) {
    switch (outcome) {
        case entry_outcome::own_broadcast:
            return "its broadcast address is its own address";
        case entry_outcome::table_full:
            return "only " + std::to_string(amount) + " networks are searched";
        case entry_outcome::entered:
            break;
    }
    return {};
}

bool has_set_entry(const network_table& table) {
    for (int i = 0; i < table.current_ip; ++i) {
        if (table.localsockets[i].addr != address_none) return true;
    }
    return false;
}

// Addresses are in network byte order; AND, OR and NOT work on them byte by
// byte, so the host part is the same bits whatever the host's byte order.
const char* not_a_host_reason(std::uint32_t source, std::uint32_t local, std::uint32_t netmask) {
    if ((source & netmask) != (local & netmask)) return "its address is outside the network";
    const std::uint32_t host_bits = ~netmask;
    // A /31 has no network or broadcast address of its own (RFC 3021).
    if (std::popcount(host_bits) == 1) return nullptr;
    if ((source & host_bits) == 0) return "its address is the network's own address";
    if ((source & host_bits) == host_bits) return "its address is the network's broadcast address";
    return nullptr;
}

void warn_unset_entry(system_api& sys, int entry, std::string_view address_text) {
    std::string text = "entry " + std::to_string(entry) + " skipped: its address \"";
    text += address_text;
    text += "\" is not an address";
    warn(sys, text);
}

}  // namespace trawlnet
