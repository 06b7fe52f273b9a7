// What the finder needs of the system: the socket library, host name and
// lookup, the adapter list and the clock. One table of functions, so that the
// driver and the exchange can be run against a stand-in in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/address.h"

using socket_handle = std::intptr_t;
constexpr socket_handle no_socket = -1;

struct adapter_info {
    int combo_index = 0;
    std::string name;
    std::string description;
    std::string ip_address;  // dotted text; 0.0.0.0 when the adapter has none
    std::string ip_mask;
};

enum class adapter_result { ok, failed, no_memory };

struct net_api {
    // 0 when the socket library started, else the system's error code.
    int (*startup)();
    void (*cleanup)();
    // The socket library's last error code (errno on POSIX).
    int (*last_error)();

    // 0 on success.
    int (*host_name)(char* buf, std::size_t size);
    // The name's IPv4 addresses in the resolver's order; 0 on success.
    int (*host_addresses)(const char* name, std::vector<std::uint32_t>* addrs);
    // Every adapter in a stable order. no_memory: the buffer for the list
    // could not be allocated (the caller reports it).
    adapter_result (*list_adapters)(std::vector<adapter_info>* adapters);

    // UDP over IPv4; no_socket on failure.
    socket_handle (*udp_open)();
    int (*bind_to)(socket_handle s, const net_addr& local);
    int (*set_nonblocking)(socket_handle s);
    int (*allow_broadcast)(socket_handle s);
    int (*set_receive_buffer)(socket_handle s, int bytes);
    // Bytes sent, or -1.
    int (*send_to)(socket_handle s, const void* data, std::size_t size, const net_addr& to);
    // Bytes received (a datagram larger than size counts as size bytes, its
    // first size bytes in data), or -1. peek leaves the datagram queued.
    int (*receive_from)(socket_handle s, void* data, std::size_t size, bool peek, net_addr* from);
    // 1 when a datagram (or an error) is ready, 0 on timeout, -1 on failure.
    int (*wait_readable)(socket_handle s, int timeout_ms);
    void (*close_socket)(socket_handle s);

    // Wall-clock milliseconds since 1970-01-01 UTC.
    std::int64_t (*clock_ms)();
    void (*sleep_ms)(int ms);
};

// The running system's implementation.
const net_api& system_net();
