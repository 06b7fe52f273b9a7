#include "core/finder.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/exchange.h"
#include "core/network_list.h"
#include "core/network_table.h"

namespace {

constexpr int host_name_size = 80;

// Prints the host name and resolves it; false when either fails.
bool resolve_host_name(const finder_io& io, std::vector<std::uint32_t>* addrs) {
    char ac[host_name_size] = {};
    if (io.net->host_name(ac, sizeof ac) != 0) return false;
    std::fprintf(io.console, "Host name is: %s\n\n", ac);
    return io.net->host_addresses(ac, addrs) == 0;
}

// Enters every adapter that has an address. false when the list's buffer
// could not be allocated (the run has to end).
bool take_adapter_list(const finder_io& io, network_table* table) {
    std::vector<adapter_info> adapters;
    const adapter_result result = io.net->list_adapters(&adapters);
    if (result == adapter_result::no_memory) {
        std::fprintf(io.console, "Error allocating memory needed to call GetAdaptersinfo\n");
        return false;
    }
    for (const adapter_info& a : adapters) {
        std::fprintf(io.console, "\tComboIndex: \t%d\n", a.combo_index);
        std::fprintf(io.console, "\tAdapter Name: \t%s\n", a.name.c_str());
        std::fprintf(io.console, "\tAdapter Desc: \t%s\n", a.description.c_str());
        std::fprintf(io.console, "\tIP Address: \t%s\n", a.ip_address.c_str());
        std::fprintf(io.console, "\tIP Mask: \t%s\n", a.ip_mask.c_str());
        const std::uint32_t local = parse_dotted(a.ip_address);
        if (local != 0) enter_network(table, local, local | ~parse_dotted(a.ip_mask), io.console);
    }
    return true;
}

void close_file(std::FILE* file) {
    if (file != nullptr) std::fclose(file);
}

}  // namespace

int search_local_conns(const finder_io& io, net_addr* localsockets, int table_size) {
    std::vector<std::uint32_t> addrs;
    if (!resolve_host_name(io, &addrs)) return 1;
    for (int n = 0; n < static_cast<int>(addrs.size()) && n < table_size - 1; ++n) {
        localsockets[n].addr = addrs[static_cast<std::size_t>(n)];
        std::fprintf(io.console, "%s", format_dotted(localsockets[n].addr).text);
    }
    return 0;
}

int check_local_conns(const finder_io& io, net_addr* /*localsockets*/, int /*table_size*/) {
    std::vector<std::uint32_t> addrs;
    return resolve_host_name(io, &addrs) ? 0 : 1;
}

int run_finder(int argc, const char* const* argv, const finder_io& io) {
    network_table table{};
    std::vector<net_addr> lantronix_ips;

    std::fprintf(io.console, "\nInitialising Winsock...");
    int returnval = io.net->startup();
    if (returnval != 0) {
        std::fprintf(io.console, "Failed. Error Code : %d", returnval);
        return 1;
    }
    std::fprintf(io.console, "Initialised.\n");
    std::fprintf(io.console, "looking for the network connections:\n");

    clear_network_table(&table);
    std::fprintf(io.console, "amount of arguments : %d \n", argc);
    std::fprintf(io.console, "first argument : %s \n", argc > 1 ? argv[1] : "(null)");

    std::FILE* ipstobelisted = nullptr;
    bool use_adapters = true;
    if (argc > 1) {
        ipstobelisted = std::fopen(argv[1], "r");
        if (ipstobelisted == nullptr) {
            std::fprintf(io.errors, "trawlnet: cannot open the network list file \"%s\": %s\n", argv[1],
                         std::strerror(errno));
            io.net->cleanup();
            return 1;
        }
        const int read_error = read_network_list(ipstobelisted, &table, io.console);
        if (read_error != 0) {
            // A list read only in part would search the wrong networks.
            std::fprintf(io.errors, "trawlnet: cannot read the network list file \"%s\": %s\n", argv[1],
                         std::strerror(read_error));
            io.net->cleanup();
            close_file(ipstobelisted);
            return 1;
        }
        if (table.current_ip > 0) {
            check_local_conns(io, table.localsockets, amount);
            use_adapters = false;
        }
    } else {
        search_local_conns(io, table.localsockets, amount);
    }
    if (use_adapters && !take_adapter_list(io, &table)) {
        io.net->cleanup();
        close_file(ipstobelisted);
        return 1;
    }

    std::FILE* foutput = nullptr;
    if (argc > 2) {
        foutput = std::fopen(argv[2], "w");
        if (foutput == nullptr) {
            std::fprintf(io.errors,
                         "trawlnet: cannot create the device list file \"%s\": %s; the devices are listed on "
                         "the console\n",
                         argv[2], std::strerror(errno));
            returnval = 1;
        }
    }

    std::FILE* devices = foutput != nullptr ? foutput : io.console;
    for (int i = 0; i < amount; ++i) {
        const int result =
            query_lantronix(*io.net, io.console, table.localsockets[i], table.bcast_addrs[i], &lantronix_ips);
        if (result == exchange_fatal) {
            returnval = 1;
            break;
        }
        for (const net_addr& found : lantronix_ips) {
            if (found.addr != 0) std::fprintf(devices, "%s \n", format_dotted(found.addr).text);
        }
        lantronix_ips.clear();
    }

    io.net->cleanup();
    close_file(ipstobelisted);
    if (foutput != nullptr && std::fclose(foutput) != 0) {
        std::fprintf(io.errors, "trawlnet: cannot write the device list file \"%s\": %s\n", argv[2],
                     std::strerror(errno));
        returnval = 1;
    }
    return returnval;
}
