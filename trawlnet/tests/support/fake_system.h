// A stand-in for the system: adapters, host lookup, scripted replies per
// query destination and a clock that moves only when the code under test
// waits or sleeps.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/net.h"

struct fake_datagram {
    std::string from;  // dotted source address
    int size = 30;
    std::string text;  // leading bytes; the rest are zero
};

struct fake_query {
    std::string bound_to;
    std::string sent_to;
    int port = 0;
    std::string bytes;
};

struct fake_net_state {
    int startup_result = 0;
    bool host_name_ok = true;
    std::string host = "finder-host";
    bool lookup_ok = true;
    std::vector<std::string> host_addrs;
    adapter_result adapters_result = adapter_result::ok;
    std::vector<adapter_info> adapters;
    bool socket_fails = false;
    bool send_fails = false;
    bool receive_fails = false;  // the real receive after a peek
    int error_code = 10065;
    std::map<std::string, std::vector<fake_datagram>> replies_to;  // by query destination

    // What the code did.
    int adapter_requests = 0;
    int cleanups = 0;
    std::vector<fake_query> queries;
    int peeks = 0;
    int waits = 0;
    bool broadcast_allowed = false;
    bool nonblocking = false;
    int receive_buffer = 0;
    int open_sockets = 0;

    // The socket's state and the clock.
    std::string bound;
    std::deque<fake_datagram> queue;
    std::int64_t now_ms = 1700000000250;
};

// Points the fake at state (which must outlive its use) and returns it.
const net_api& fake_net(fake_net_state* state);

adapter_info fake_adapter(int index, const std::string& address, const std::string& mask);

inline fake_datagram reply_from(const std::string& from, int size = 30, const std::string& text = "") {
    return {from, size, text};
}
