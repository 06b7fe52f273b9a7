#include "core/exchange.h"

#include <cstring>

#ifndef TRAWLNET_RECEIVE_BUFFER
#define TRAWLNET_RECEIVE_BUFFER 2097152
#endif

namespace trawlnet {
namespace {

// A peek that fails although the socket was reported readable would be
// retried at once; this pause keeps a lasting error from spinning.
constexpr int failed_peek_pause_ms = 10;

void pause_after_failure(system_api& net, int remaining_ms) {
    net.sleep_ms(remaining_ms < failed_peek_pause_ms ? remaining_ms : failed_peek_pause_ms);
}

void print_reply(std::FILE* console, const unsigned char* buf, int received, const net_addr& from) {
    int text_len = 0;
    while (text_len < received && buf[text_len] != 0)
        ++text_len;
    std::fprintf(console, "%.*s\n", text_len, reinterpret_cast<const char*>(buf));
    unsigned char b[4];
    address_to_bytes(from.addr, b);
    std::fprintf(console, "%d \n ", b[0]);
    std::fprintf(console, "%d \n", b[1]);
    std::fprintf(console, "%d \n", b[2]);
    std::fprintf(console, "%d \n", b[3]);
    std::fprintf(console, "%s \n", format_dotted(from.addr).text);
}

}  // namespace

int exchange_receive_buffer() { return TRAWLNET_RECEIVE_BUFFER; }

int query_lantronix(system_api& net, std::FILE* console, net_addr sockaddr_out, net_addr bc,
                    std::vector<net_addr>* sockaddr_found, bool* run_must_end) {
    *run_must_end = false;
    if (sockaddr_out.addr == address_none) return exchange_result::unset;

    const socket_handle s = net.udp_open();
    if (s == no_socket) {
        std::fprintf(console, "socket() failed with error code : %d", net.last_socket_error());
        *run_must_end = true;
        return exchange_result::done;
    }
    net.bind_to(s, sockaddr_out);  // a failing bind leaves the system to pick the source

    net_addr si_other{};
    si_other.family = address_family_ipv4;
    si_other.port = port_to_network(lantronix_port);
    si_other.addr = bc.addr;

    net.set_nonblocking(s);
    // Both Linux and Windows refuse a broadcast send without this.
    net.allow_broadcast(s);
    // A burst from many devices must not overflow the receive queue; when
    // the system grants less, the exchange goes on with what it has.
    if (exchange_receive_buffer() > 0) net.set_receive_buffer(s, exchange_receive_buffer());

    const unsigned char message[4] = {0x00, 0x00, 0x00, 0xF6};
    if (net.send_to(s, message, sizeof message, si_other) < 0) {
        std::fprintf(console, "sendto() failed with error code : %d", net.last_socket_error());
        net.close_socket(s);
        return exchange_result::send_failed;
    }

    unsigned char buf[reply_buffer_size] = {};
    const std::int64_t start_ms = net.wall_clock_ms();
    const std::int64_t start_steady_ms = net.steady_clock_ms();
    const std::int64_t starttime = start_ms / 1000;
    std::int64_t currtime = 0;  // wall-clock seconds, read with every reading of the window's clock
    std::fprintf(console, "start reception: %lu \n", static_cast<unsigned long>(starttime));

    // The window closes two whole seconds past the start's second, measured
    // on the steady clock: a wall clock stepped by hand or by time
    // synchronisation neither stretches nor cuts it. Between readings the
    // exchange sleeps in the system until a datagram is there or the window
    // is over.
    const std::int64_t end_steady_ms = start_steady_ms + (starttime + 2) * 1000 - start_ms;
    bool head_is_short = false;
    for (;;) {
        const std::int64_t now = net.steady_clock_ms();
        currtime = net.wall_clock_ms() / 1000;
        if (now >= end_steady_ms) break;
        const int remaining = static_cast<int>(end_steady_ms - now);
        if (head_is_short) {
            // A short datagram heads the queue and is never taken, so nothing
            // behind it can be taken in this window either: wait it out.
            net.sleep_ms(remaining);
            continue;
        }
        const int ready = net.wait_readable(s, remaining);
        if (ready == 0) continue;
        if (ready < 0) {
            pause_after_failure(net, remaining);
            continue;
        }
        const int receivedbytes = net.receive_from(s, buf, sizeof buf, true, &si_other);
        if (receivedbytes < 0) {
            pause_after_failure(net, remaining);
            continue;
        }
        if (receivedbytes <= shortest_non_reply) {
            head_is_short = true;
            continue;
        }
        const int received = net.receive_from(s, buf, sizeof buf, false, &si_other);
        if (received < 0) {
            std::fprintf(console, "recvfrom() failed with error code : %d", net.last_socket_error());
            net.close_socket(s);
            *run_must_end = true;
            return exchange_result::done;
        }
        print_reply(console, buf, received, si_other);
        sockaddr_found->push_back(si_other);
        std::memset(buf, 0, sizeof buf);
        currtime = net.wall_clock_ms() / 1000;
        std::fprintf(console, "received at: %lu \n", static_cast<unsigned long>(currtime));
    }
    std::fprintf(console, "end reception at: %lu \n", static_cast<unsigned long>(currtime));
    net.close_socket(s);
    return exchange_result::done;
}

}  // namespace trawlnet
