#include "core/network_table.h"

namespace trawlnet {

void clear_network_table(network_table* table) {
    *table = network_table{};
    for (net_addr& local : table->localsockets) {
        local.family = address_family_ipv4;
        local.port = 0;
        local.addr = address_none;
    }
}

bool enter_network(network_table* table, std::uint32_t local, std::uint32_t bcast, std::FILE* console) {
    if (table->current_ip >= amount) {
        std::fprintf(console, "network %s (broadcast %s) left out: only %d networks are searched \n",
                     format_dotted(local).text, format_dotted(bcast).text, amount);
        return false;
    }
    table->localsockets[table->current_ip].addr = local;
    table->bcast_addrs[table->current_ip].addr = bcast;
    ++table->current_ip;
    return true;
}

}  // namespace trawlnet
