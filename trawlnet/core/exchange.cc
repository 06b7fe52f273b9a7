#include "core/exchange.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "core/report.h"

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

// Appends printf-formatted text to the exchange's narration.
TRAWLNET_PRINTF_FORMAT(2, 3) void say(std::string* narration, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    append_formatted(narration, format, args);
    va_end(args);
}

// The narration reaches the console in one piece once the socket is closed,
// so that a console that does not take output cannot hold up the window.
// A failing console is the driver's to notice.
void show(system_api& net, std::FILE* console, const std::string& narration) { say_text(net, console, narration); }

// Sources no device can have: the wildcard, the limited broadcast and the
// entry's own broadcast address (a datagram sent from it would be taken for
// every device at once).
bool impossible_source(std::uint32_t source, std::uint32_t bcast) {
    return source == 0 || source == address_none || source == bcast;
}

void say_reply(std::string* narration, const unsigned char* buf, int received, const net_addr& from) {
    int text_len = 0;
    while (text_len < received && buf[text_len] != 0)
        ++text_len;
    *narration += terminal_text(buf, text_len);
    *narration += '\n';
    unsigned char b[4];
    address_to_bytes(from.addr, b);
    say(narration, "%d \n ", b[0]);
    say(narration, "%d \n", b[1]);
    say(narration, "%d \n", b[2]);
    say(narration, "%d \n", b[3]);
    say(narration, "%s \n", format_dotted(from.addr).text);
}

// The socket library's text for code, with the number: Windows' text carries
// it already.
std::string socket_error_reason(system_api& net, int code) {
    std::string text = net.error_text(error_source::socket_library, code);
    const std::string number = " (error " + std::to_string(code) + ")";
    if (!text.ends_with(number)) text += number;
    return text;
}

}  // namespace

int exchange_receive_buffer() { return TRAWLNET_RECEIVE_BUFFER; }

int query_lantronix(system_api& net, std::FILE* console, net_addr sockaddr_out, net_addr bc,
                    std::vector<net_addr>* sockaddr_found, bool* run_must_end) {
    *run_must_end = false;
    if (sockaddr_out.addr == address_none) return exchange_result::unset;

    std::string narration;
    if (bc.addr == 0) {
        // 0.0.0.0 is no network's broadcast address: on Linux the query would
        // reach this host, on Windows the send fails; no device answers either.
        say(&narration, "no query from %s: its broadcast address is 0.0.0.0 \n", format_dotted(sockaddr_out.addr).text);
        show(net, console, narration);
        return exchange_result::no_broadcast;
    }
    const socket_handle s = net.udp_open();
    if (s == no_socket) {
        const int error = net.last_socket_error();
        say(&narration, "socket() failed with error code : %d", error);
        show(net, console, narration);
        warn_cannot(net, std::string("make a socket for the query to ") + format_dotted(bc.addr).text + " (socket)",
                    socket_error_reason(net, error), "; the run ends");
        *run_must_end = true;
        return exchange_result::done;
    }
    if (net.bind_to(s, sockaddr_out) != 0) {
        // A local address that is not this machine's (a typo in the list):
        // the query goes out all the same, from the source the system picks.
        warn_cannot(net,
                    std::string("send the query to ") + format_dotted(bc.addr).text + " from " +
                        format_dotted(sockaddr_out.addr).text + " (bind)",
                    socket_error_reason(net, net.last_socket_error()), "; the system picks the source address");
    }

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
        const int error = net.last_socket_error();
        say(&narration, "sendto() failed with error code : %d", error);
        net.close_socket(s);
        show(net, console, narration);
        warn_cannot(net, std::string("send the query to ") + format_dotted(bc.addr).text + " (sendto)",
                    socket_error_reason(net, error));
        return exchange_result::send_failed;
    }

    unsigned char buf[reply_buffer_size] = {};
    const std::int64_t start_ms = net.wall_clock_ms();
    const std::int64_t start_steady_ms = net.steady_clock_ms();
    const std::int64_t starttime = start_ms / 1000;
    std::int64_t currtime = 0;  // wall-clock seconds, read with every reading of the window's clock
    say(&narration, "start reception: %lu \n", static_cast<unsigned long>(starttime));

    // The window closes two whole seconds past the start's second, measured
    // on the steady clock: a wall clock stepped by hand or by time
    // synchronisation neither stretches nor cuts it. Between readings the
    // exchange sleeps in the system until a datagram is there or the window
    // is over. The two clocks are read a moment apart, in whole milliseconds,
    // and time synchronisation may slew the wall clock against the steady one
    // (at most 1 ms in 2 s): a margin of 2 ms makes sure the wall clock's
    // second has turned when the window closes.
    constexpr std::int64_t clock_margin_ms = 2;
    const std::int64_t end_steady_ms = start_steady_ms + (starttime + 2) * 1000 - start_ms + clock_margin_ms;
    for (;;) {
        const std::int64_t now = net.steady_clock_ms();
        currtime = net.wall_clock_ms() / 1000;
        if (now >= end_steady_ms) break;
        const int remaining = static_cast<int>(end_steady_ms - now);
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
        // Taken in any case: a datagram left at the head of the queue would
        // hide every reply behind it.
        const int received = net.receive_from(s, buf, sizeof buf, false, &si_other);
        if (received < 0) {
            const int error = net.last_socket_error();
            say(&narration, "recvfrom() failed with error code : %d", error);
            net.close_socket(s);
            show(net, console, narration);
            warn_cannot(net, std::string("read a reply to the query to ") + format_dotted(bc.addr).text + " (recvfrom)",
                        socket_error_reason(net, error), "; the run ends");
            *run_must_end = true;
            return exchange_result::done;
        }
        if (received <= shortest_non_reply) {
            std::memset(buf, 0, sizeof buf);
            continue;
        }
        if (impossible_source(si_other.addr, bc.addr)) {
            say(&narration, "reply from %s ignored: not a device's address \n", format_dotted(si_other.addr).text);
            std::memset(buf, 0, sizeof buf);
            continue;
        }
        say_reply(&narration, buf, received, si_other);
        sockaddr_found->push_back(si_other);
        std::memset(buf, 0, sizeof buf);
        currtime = net.wall_clock_ms() / 1000;
        say(&narration, "received at: %lu \n", static_cast<unsigned long>(currtime));
    }
    say(&narration, "end reception at: %lu \n", static_cast<unsigned long>(currtime));
    const int lost = net.receive_queue_drops(s);
    net.close_socket(s);
    show(net, console, narration);
    if (lost > 0) {
        warn(net, std::to_string(lost) + " replies to the query to " + format_dotted(bc.addr).text +
                      " were lost: the receive queue overflowed");
    }
    return exchange_result::done;
}

}  // namespace trawlnet
