#include "core/finder.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/exchange.h"
#include "core/network_list.h"
#include "core/network_table.h"
#include "core/report.h"

namespace trawlnet {
namespace {

constexpr int host_name_size = 80;

constexpr std::string_view on_the_console = "; the devices are listed on the console";

// Prints the host name and resolves it; false when either fails.
bool resolve_host_name(system_api& sys, std::vector<std::uint32_t>* addrs) {
    char ac[host_name_size] = {};
    if (sys.host_name(ac, sizeof ac) != 0) return false;
    say(sys, "Host name is: %s\n\n", ac);
    return sys.host_addresses(ac, addrs) == 0;
}

// Enters every adapter that has an address. false when the list cannot be
// had (the run has to end): the system could not give it, or its buffer
// could not be allocated.
bool take_adapter_list(system_api& sys, network_table* table) {
    std::vector<adapter_info> adapters;
    int error = 0;
    const adapter_result result = sys.list_adapters(&adapters, &error);
    if (result == adapter_result::no_memory) {
        say(sys, "Error allocating memory needed to call GetAdaptersinfo\n");
        warn_cannot(sys, "read the adapter list", sys.error_text(error_source::c_runtime, ENOMEM));
        return false;
    }
    if (result == adapter_result::failed) {
        // An empty list would pass for a machine without networks.
        warn_cannot(sys, "read the adapter list", sys.error_text(error_source::system, error));
        return false;
    }
    for (const adapter_info& a : adapters) {
        say(sys, "\tComboIndex: \t%d\n", a.combo_index);
        say(sys, "\tAdapter Name: \t%s\n", shown(a.name).c_str());
        say(sys, "\tAdapter Desc: \t%s\n", shown(a.description).c_str());
        say(sys, "\tIP Address: \t%s\n", shown(a.ip_address).c_str());
        say(sys, "\tIP Mask: \t%s\n", shown(a.ip_mask).c_str());
        const std::uint32_t local = parse_dotted(a.ip_address.raw());
        if (local == 0) continue;
        const std::uint32_t netmask = parse_dotted(a.ip_mask.raw());
        const std::uint32_t bcast = local | ~netmask;
        const entry_outcome outcome = enter_network(table, local, netmask, sys);
        if (outcome != entry_outcome::entered) {
            warn(sys, std::string("network ") + format_dotted(local).text + " (broadcast " + format_dotted(bcast).text +
                          ") left out: " + left_out_reason(outcome));
        } else if (local == address_none) {
            warn_unset_entry(sys, table->current_ip - 1, shown(a.ip_address));
        }
    }
    return true;
}

void close_file(std::FILE* file) {
    if (file != nullptr) std::fclose(file);
}

// The errno of a stream's failed write or flush; EIO when the system left none.
int stream_error() { return errno != 0 ? errno : EIO; }

// Where the devices go: the device list file while it takes them, else the
// console. Each exchange's devices are flushed as one batch, so that a batch
// that fails is all that is not known to be in the file: it goes to the
// console, and so does everything after it.
struct device_output {
    std::FILE* foutput = nullptr;
    std::string path;
    long long kept = 0;  // the file's size after its last whole batch; -1: not known
    bool console_failed = false;
    int status = 0;
};

// 0 when the batch was written and flushed, else the errno of the failure.
int write_batch(system_api& sys, std::FILE* out, const std::vector<net_addr>& found) {
    errno = 0;
    for (const net_addr& device : found) {
        if (device.addr == 0) continue;
        const dotted_text text = format_dotted(device.addr);
        if (out == sys.console()) {
            say(sys, "%s \n", text.text);
        } else {
            std::fprintf(out, "%s \n", text.text);
        }
    }
    if (std::fflush(out) != 0 || std::ferror(out)) return stream_error();
    return 0;
}

void list_devices(system_api& sys, device_output* out, const std::vector<net_addr>& found) {
    if (out->foutput != nullptr) {
        const int error = write_batch(sys, out->foutput, found);
        if (error == 0) {
            // Where the whole batches end: ftell after a flush is the size
            // on disk (-1 for a file that has no position, a pipe).
            out->kept = std::ftell(out->foutput);
            return;
        }
        warn_cannot(sys, on_file("write the device list file", out->path),
                    sys.error_text(error_source::c_runtime, error), on_the_console);
        // Its failure is reported; what it still holds is not counted on. A
        // write that failed in mid-line (a full disk) left part of an
        // address: the file is cut back to its whole batches.
        if (out->kept >= 0) {
            sys.close_cutting_back(out->foutput, out->kept);
        } else {
            std::fclose(out->foutput);
        }
        out->foutput = nullptr;
        out->status = 1;
    }
    std::FILE* console = sys.console();
    // A failed narration write must not count against the devices.
    std::clearerr(console);
    const int error = write_batch(sys, console, found);
    if (error != 0 && !out->console_failed) {
        warn_cannot(sys, "list the devices on the console", sys.error_text(error_source::c_runtime, error));
        out->console_failed = true;
        out->status = 1;
    }
}

// Closes the device list file; false (reported) when that fails.
bool close_device_list(system_api& sys, device_output* out) {
    if (out->foutput == nullptr) return true;
    errno = 0;
    const bool closed = std::fclose(out->foutput) == 0;
    out->foutput = nullptr;
    if (!closed) {
        warn_cannot(sys, on_file("write the device list file", out->path),
                    sys.error_text(error_source::c_runtime, stream_error()));
    }
    return closed;
}

// Prints the host name and puts its first table_size - 1 addresses into
// localsockets. 1 when the name cannot be read or resolved, else 0.
int search_local_conns(system_api& sys, net_addr* localsockets, int table_size) {
    std::vector<std::uint32_t> addrs;
    if (!resolve_host_name(sys, &addrs)) return 1;
    for (int n = 0; n < static_cast<int>(addrs.size()) && n < table_size - 1; ++n) {
        localsockets[n].addr = addrs[static_cast<std::size_t>(n)];
        say(sys, "%s", format_dotted(localsockets[n].addr).text);
    }
    return 0;
}

// Prints the host name and resolves it, changing nothing. 1 on failure.
int check_local_conns(system_api& sys, net_addr* /*localsockets*/, int /*table_size*/) {
    std::vector<std::uint32_t> addrs;
    return resolve_host_name(sys, &addrs) ? 0 : 1;
}

// Whether source is a host of a network whose query left by it.
bool is_host_of_a_searched_network(const network_table& table, const exchange_record* networks, std::uint32_t source) {
    for (int i = 0; i < amount; ++i) {
        if (!networks[i].searched) continue;
        if (not_a_host_reason(source, table.localsockets[i].addr, networks[i].netmask) == nullptr) return true;
    }
    return false;
}

// The files a run holds open, closed in run_finder's one clean-up.
struct run_files {
    std::FILE* ipstobelisted = nullptr;
    device_output devices;
};

// The run once the socket library is started: the network table, one
// exchange per entry (its query sent tries times), the device list. Returns
// the exit status so far; the caller cleans up, whichever way this ends.
int search_networks(const std::vector<std::string>& args, system_api& sys, int tries, run_files* files) {
    network_table table{};
    std::vector<net_addr> lantronix_ips;
    std::FILE* console = sys.console();
    int returnval = 0;

    clear_network_table(&table);
    const int argc = static_cast<int>(args.size());
    say(sys, "amount of arguments : %d \n", argc);
    // The argument as a path is shown; the words (null) without one.
    say(sys, "first argument : %s \n", argc > 1 ? path_text(args[1]).c_str() : "(null)");

    bool use_adapters = true;
    // The run completes, but not as the list named: a line of it that names
    // a network, or looks like one, was not searched (status 2).
    bool not_as_named = false;
    if (argc > 1) {
        // A redirection to the list (trawlnet nets.txt > nets.txt) has
        // emptied it before the run, or would write the narration into it.
        if (const std::string stream = sys.output_stream_file(args[1]); !stream.empty()) {
            warn_cannot(sys, on_file("read the network list file", args[1]), "it is the file " + stream + " writes to");
            return 1;
        }
        // Binary, on every system: Windows' text mode would take a byte 0x1A
        // for the end of the file and mangle UTF-16; the reader folds CR LF.
        files->ipstobelisted = sys.open_file(args[1], "rb");
        if (files->ipstobelisted == nullptr) {
            warn_cannot(sys, on_file("open the network list file", args[1]),
                        sys.error_text(error_source::c_runtime, errno));
            return 1;
        }
        const list_reading list = read_network_list(files->ipstobelisted, args[1], &table, sys);
        if (list.error != 0 || list.too_long) {
            // A list read only in part would search the wrong networks.
            warn_cannot(sys, on_file("read the network list file", args[1]),
                        list.too_long ? "it holds more than " + std::to_string(max_list_bytes) + " bytes of text"
                                      : sys.error_text(error_source::c_runtime, list.error));
            return 1;
        }
        not_as_named = list.not_searched > 0;
        if (list.networks_named > 0) {
            // The operator's list decides where queries go, also when none
            // of its networks can be searched.
            use_adapters = false;
            // Nothing to search: nothing is asked of the name service either.
            if (has_set_entry(table)) check_local_conns(sys, table.localsockets, amount);
            if (!has_set_entry(table)) {
                warn(sys, "the network list file \"" + path_text(args[1]) +
                              "\" names no network that can be searched; no network is searched");
            }
        } else {
            // Searching networks the list did not name is what was asked
            // for, but a typo must not pass for it unseen.
            warn(sys, "the network list file \"" + path_text(args[1]) +
                          "\" names no network; the adapter list is searched instead");
        }
    } else {
        search_local_conns(sys, table.localsockets, amount);
    }
    if (use_adapters && !take_adapter_list(sys, &table)) return 1;

    device_output& devices = files->devices;
    if (argc > 2) {
        devices.path = args[2];
        const std::string stream = sys.output_stream_file(args[2]);
        if (files->ipstobelisted != nullptr && sys.same_file(files->ipstobelisted, args[2])) {
            // Emptied for the devices, the operator's list would be gone.
            warn_cannot(sys, on_file("create the device list file", args[2]), "it is the network list file");
            returnval = 1;
        } else if (!stream.empty()) {
            // Emptied and written from its start, the file would lose the
            // devices to the narration written after them, or the other way.
            warn_cannot(sys, on_file("create the device list file", args[2]), "it is the file " + stream + " writes to",
                        on_the_console);
            returnval = 1;
        } else {
            devices.foutput = sys.open_file(args[2], "w");
            if (devices.foutput == nullptr) {
                warn_cannot(sys, on_file("create the device list file", args[2]),
                            sys.error_text(error_source::c_runtime, errno), on_the_console);
                returnval = 1;
            }
        }
    }

    // One record per network: what its exchange is given and what it found.
    exchange_record networks[amount];
    for (int i = 0; i < amount; ++i) {
        exchange_record& network = networks[i];
        network = exchange_on_network(sys, console, table.netmasks[i]);
        network.tries = tries;
        // A network whose query did not leave by it was not searched.
        if (query_lantronix(&network, table.localsockets[i], table.bcast_addrs[i], &lantronix_ips) ==
            exchange_result::send_failed) {
            not_as_named = true;
        }
        // What an exchange found before it failed is listed all the same.
        list_devices(sys, &devices, lantronix_ips);
        lantronix_ips.clear();
        if (network.run_must_end) return 1;
    }

    // A source not listed that no network of this run reaches as a host is a
    // device the run could not list anywhere.
    for (const exchange_record& network : networks) {
        for (const std::uint32_t source : network.not_listed) {
            if (!is_host_of_a_searched_network(table, networks, source)) not_as_named = true;
        }
    }
    if (returnval == 0 && not_as_named) returnval = 2;
    return returnval;
}

}  // namespace

int run_finder(const std::vector<std::string>& args, system_api& sys, int tries) {
    // Without this a reader that closed the console would end the run before
    // the device list is written.
    if (const int error = sys.keep_broken_pipes_from_ending_the_run(); error != 0) {
        warn_cannot(sys, "ignore the signal SIGPIPE", sys.error_text(error_source::c_runtime, error),
                    "; a closed console may end the run");
    }

    say(sys, "\nInitialising Winsock...");
    std::string startup_failure;
    if (const int failure = sys.startup(&startup_failure); failure != 0) {
        say(sys, "Failed. Error Code : %d", failure);
        if (!startup_failure.empty()) warn(sys, startup_failure);
        return 1;
    }
    say(sys, "Initialised.\n");
    say(sys, "looking for the network connections:\n");

    run_files files;
    int returnval = search_networks(args, sys, tries, &files);
    // The one clean-up, whichever way the search ended.
    sys.cleanup();
    close_file(files.ipstobelisted);
    // A device list that did not reach its file overrules any other outcome.
    if (!close_device_list(sys, &files.devices)) returnval = 1;
    if (files.devices.status != 0) returnval = 1;
    return returnval;
}

}  // namespace trawlnet
