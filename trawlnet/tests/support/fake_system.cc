#include "fake_net.h"

#include <algorithm>
#include <cstring>

namespace {

fake_net_state* fake = nullptr;

const net_api fake_api = {
    .startup = []() { return fake->startup_result; },
    .cleanup = []() { ++fake->cleanups; },
    .last_error = []() { return fake->error_code; },
    .host_name =
        [](char* buf, std::size_t size) {
            if (!fake->host_name_ok) return -1;
            std::snprintf(buf, size, "%s", fake->host.c_str());
            return 0;
        },
    .host_addresses =
        [](const char*, std::vector<std::uint32_t>* addrs) {
            if (!fake->lookup_ok) return -1;
            for (const std::string& a : fake->host_addrs)
                addrs->push_back(parse_dotted(a));
            return 0;
        },
    .list_adapters =
        [](std::vector<adapter_info>* adapters) {
            ++fake->adapter_requests;
            if (fake->adapters_result == adapter_result::ok) *adapters = fake->adapters;
            return fake->adapters_result;
        },
    .udp_open = []() -> socket_handle {
        if (fake->socket_fails) return no_socket;
        ++fake->open_sockets;
        fake->bound = "(unbound)";
        fake->queue.clear();
        fake->broadcast_allowed = false;
        fake->nonblocking = false;
        return 3;
    },
    .bind_to =
        [](socket_handle, const net_addr& local) {
            fake->bound = format_dotted(local.addr).text;
            return 0;
        },
    .set_nonblocking =
        [](socket_handle) {
            fake->nonblocking = true;
            return 0;
        },
    .allow_broadcast =
        [](socket_handle) {
            fake->broadcast_allowed = true;
            return 0;
        },
    .set_receive_buffer =
        [](socket_handle, int bytes) {
            fake->receive_buffer = bytes;
            return 0;
        },
    .send_to =
        [](socket_handle, const void* data, std::size_t size, const net_addr& to) {
            if (fake->send_fails) return -1;
            const std::string dest = format_dotted(to.addr).text;
            fake->queries.push_back(
                {fake->bound, dest, port_from_network(to.port), std::string(static_cast<const char*>(data), size)});
            for (const fake_datagram& d : fake->replies_to[dest])
                fake->queue.push_back(d);
            return static_cast<int>(size);
        },
    .receive_from =
        [](socket_handle, void* data, std::size_t size, bool peek, net_addr* from) {
            if (peek) ++fake->peeks;
            if (fake->queue.empty() || (!peek && fake->receive_fails)) return -1;
            const fake_datagram d = fake->queue.front();
            if (!peek) fake->queue.pop_front();
            const std::size_t n = std::min(size, static_cast<std::size_t>(d.size));
            std::memset(data, 0, n);
            std::memcpy(data, d.text.data(), std::min(n, d.text.size()));
            from->family = address_family_ipv4;
            from->port = port_to_network(30718);
            from->addr = parse_dotted(d.from);
            return static_cast<int>(n);
        },
    .wait_readable =
        [](socket_handle, int timeout_ms) {
            ++fake->waits;
            if (!fake->queue.empty()) return 1;
            fake->now_ms += timeout_ms;
            return 0;
        },
    .close_socket = [](socket_handle) { --fake->open_sockets; },
    // Every reading takes a millisecond, so that code which spins still ends.
    .clock_ms = []() { return fake->now_ms++; },
    .sleep_ms = [](int ms) { fake->now_ms += ms; },
};

}  // namespace

const net_api& fake_net(fake_net_state* state) {
    fake = state;
    return fake_api;
}

adapter_info fake_adapter(int index, const std::string& address, const std::string& mask) {
    return {index, "{adapter-" + std::to_string(index) + "}", "Test Ethernet " + std::to_string(index), address, mask};
}
