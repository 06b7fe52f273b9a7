#include "core/network_table.h"

#include <string>

#include "core/report.h"

namespace trawlnet {
namespace {

// "network L (broadcast B) left out: WHY": in the narration (with the
// trailing blank of its lines) and on the error stream.
void leave_out(system_api& sys, std::uint32_t local, std::uint32_t bcast, const std::string& why) {
    std::string text = "network ";
    text += format_dotted(local).text;
    text += " (broadcast ";
    text += format_dotted(bcast).text;
    text += ") left out: ";
    text += why;
    std::fprintf(sys.console(), "%s \n", text.c_str());
    warn(sys, text);
}

}  // namespace

void clear_network_table(network_table* table) {
    *table = network_table{};
    for (net_addr& local : table->localsockets) {
        local.family = address_family_ipv4;
        local.port = 0;
        local.addr = address_none;
    }
}

bool enter_network(network_table* table, std::uint32_t local, std::uint32_t bcast, system_api& sys) {
    if (local != address_none && bcast == local) {
        leave_out(sys, local, bcast, "its broadcast address is its own address");
        return false;
    }
    if (table->current_ip >= amount) {
        leave_out(sys, local, bcast, "only " + std::to_string(amount) + " networks are searched");
        return false;
    }
    table->localsockets[table->current_ip].addr = local;
    table->bcast_addrs[table->current_ip].addr = bcast;
    ++table->current_ip;
    return true;
}

void warn_unset_entry(system_api& sys, int entry, std::string_view address_text) {
    std::string text = "entry " + std::to_string(entry) + " skipped: its address \"";
    text += address_text;
    text += "\" is not an address";
    warn(sys, text);
}

}  // namespace trawlnet
