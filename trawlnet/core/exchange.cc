#include "core/exchange.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "core/network_table.h"
#include "core/report.h"

#ifndef TRAWLNET_RECEIVE_BUFFER
#define TRAWLNET_RECEIVE_BUFFER 2097152
#endif

namespace trawlnet {
namespace {

// A socket reported readable that then has nothing to give (a datagram
// dropped after all, an ICMP error's report) would be asked again at once;
// this pause keeps that from spinning.
constexpr int nothing_after_all_pause_ms = 10;

// With --tries, the next query leaves this long after the one before: time
// for the replies to one to arrive before the next asks again, and the three
// well inside the few seconds for which a firewall lets the answers to a
// broadcast in.
constexpr int between_tries_ms = 250;

// The window closes two whole seconds past the second of the last query,
// measured on the steady clock: a wall clock stepped by hand or by time
// synchronisation neither stretches nor cuts it. sent_ms and sent_steady_ms
// are the two clocks read just after that query went out, a moment apart,
// in whole milliseconds, and time synchronisation may slew the wall clock
// against the steady one (at most 1 ms in 2 s): a margin of 2 ms makes sure
// the wall clock's second has turned when the window closes.
std::int64_t window_end(std::int64_t sent_ms, std::int64_t sent_steady_ms) {
    constexpr std::int64_t clock_margin_ms = 2;
    return sent_steady_ms + (sent_ms / 1000 + 2) * 1000 - sent_ms + clock_margin_ms;
}

// How a query that did not leave by its network ends its message.
constexpr const char* not_searched = "; the network is not searched";

// Why no query can leave from an address in this state; nullptr when one may.
const char* not_sendable_reason(link_state state) {
    switch (state) {
        case link_state::no_link:
            return "its adapter has no link";
        case link_state::not_held:
            return "no adapter of this machine holds it";
        case link_state::up:
        case link_state::unknown:
            break;
    }
    return nullptr;
}

void pause_after_nothing(system_api& net, int remaining_ms) {
    net.sleep_ms(remaining_ms < nothing_after_all_pause_ms ? remaining_ms : nothing_after_all_pause_ms);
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

// The sources of a window's replies that are not listed, each once, with why.
struct not_listed_sources {
    std::vector<std::uint32_t> sources;
    std::vector<const char*> reasons;
};

void note_not_listed(not_listed_sources* refused, std::uint32_t source, const char* why) {
    if (std::find(refused->sources.begin(), refused->sources.end(), source) != refused->sources.end()) return;
    refused->sources.push_back(source);
    refused->reasons.push_back(why);
}

// One line on the error stream for each source not listed; the sources go to
// the driver, which decides whether any device was left unreachable.
void hand_over_not_listed(system_api& net, const not_listed_sources& refused, net_addr local, std::uint32_t netmask,
                          std::vector<std::uint32_t>* not_listed) {
    for (std::size_t i = 0; i < refused.sources.size(); ++i) {
        warn(net, std::string("the reply from ") + format_dotted(refused.sources[i]).text + " on network " +
                      format_dotted(local.addr).text + " (mask " + format_dotted(netmask).text +
                      ") is not listed: " + refused.reasons[i]);
    }
    not_listed->insert(not_listed->end(), refused.sources.begin(), refused.sources.end());
}

}  // namespace

int exchange_receive_buffer() { return TRAWLNET_RECEIVE_BUFFER; }

exchange_record exchange_on_network(system_api& sys, std::FILE* console, std::uint32_t netmask) {
    exchange_record record;
    record.sys = &sys;
    record.console = console;
    record.netmask = netmask;
    return record;
}

int query_lantronix(exchange_record* exchange, net_addr sockaddr_out, net_addr bc,
                    std::vector<net_addr>* sockaddr_found) {
    system_api& net = *exchange->sys;
    std::FILE* const console = exchange->console;
    const std::uint32_t netmask = exchange->netmask;
    const int tries = exchange->tries;
    exchange->run_must_end = false;
    exchange->searched = false;
    if (sockaddr_out.addr == address_none) return exchange_result::unset;

    std::string narration;
    if (bc.addr == 0) {
        // 0.0.0.0 is no network's broadcast address: on Linux the query would
        // reach this host, on Windows the send fails; no device answers either.
        say(&narration, "no query from %s: its broadcast address is 0.0.0.0 \n", format_dotted(sockaddr_out.addr).text);
        show(net, console, narration);
        return exchange_result::no_broadcast;
    }
    // A dead wire takes the query without a word and answers nothing; an
    // address no adapter holds (a typo, or gone with its cable) would send it
    // by whatever route the system picks, where Wine's bind takes it.
    if (const char* why = not_sendable_reason(net.local_link(sockaddr_out.addr)); why != nullptr) {
        say(&narration, "no query from %s: %s \n", format_dotted(sockaddr_out.addr).text, why);
        show(net, console, narration);
        warn(net, std::string("cannot send the query to ") + format_dotted(bc.addr).text + " from " +
                      format_dotted(sockaddr_out.addr).text + ": " + why + not_searched);
        return exchange_result::send_failed;
    }
    const socket_handle s = net.udp_open();
    if (s == no_socket) {
        const int error = net.last_socket_error();
        say(&narration, "socket() failed with error code : %d", error);
        show(net, console, narration);
        warn_cannot(net, std::string("make a socket for the query to ") + format_dotted(bc.addr).text + " (socket)",
                    socket_error_reason(net, error), "; the run ends");
        exchange->run_must_end = true;
        return exchange_result::done;
    }
    if (net.bind_to(s, sockaddr_out) != 0) {
        // A local address that is not this machine's (a typo in the list, an
        // address gone with its cable): a query sent all the same would
        // leave by whatever route the system picks, on another network.
        const int error = net.last_socket_error();
        say(&narration, "bind() failed with error code : %d", error);
        net.close_socket(s);
        show(net, console, narration);
        warn_cannot(net,
                    std::string("send the query to ") + format_dotted(bc.addr).text + " from " +
                        format_dotted(sockaddr_out.addr).text + " (bind)",
                    socket_error_reason(net, error), not_searched);
        return exchange_result::send_failed;
    }

    net_addr si_other{};
    si_other.family = address_family_ipv4;
    si_other.port = port_to_network(lantronix_port);
    si_other.addr = bc.addr;
    // Every receive overwrites si_other with the reply's source: a repeated
    // query goes to this copy, the broadcast address, not to the last device.
    const net_addr query_to = si_other;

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
                    socket_error_reason(net, error), not_searched);
        return exchange_result::send_failed;
    }
    exchange->searched = true;

    unsigned char buf[reply_buffer_size] = {};
    const std::int64_t start_ms = net.wall_clock_ms();
    const std::int64_t start_steady_ms = net.steady_clock_ms();
    const std::int64_t starttime = start_ms / 1000;
    std::int64_t currtime = 0;  // wall-clock seconds, read with every reading of the window's clock
    say(&narration, "start reception: %lu \n", static_cast<unsigned long>(starttime));
    // Sources not listed, each said once when the window has closed.
    not_listed_sources refused;
    // A failure the window cannot ride out: the call that failed and what it was for.
    const char* failed_call = nullptr;
    const char* failed_action = nullptr;
    int sent = 1;
    int to_send = tries;  // fewer when a repeated query cannot be sent
    // With more than one try, the sources listed in this window: a reply
    // from one of them again is a repeat, counted and not listed.
    std::vector<std::uint32_t> listed;
    int repeats = 0;

    // Between readings the exchange sleeps in the system until a datagram is
    // there, the next query is due or the window is over.
    std::int64_t end_steady_ms = window_end(start_ms, start_steady_ms);
    std::int64_t next_query_steady_ms = start_steady_ms + between_tries_ms;
    for (;;) {
        const std::int64_t now = net.steady_clock_ms();
        currtime = net.wall_clock_ms() / 1000;
        if (sent < to_send && now >= next_query_steady_ms) {
            if (net.send_to(s, message, sizeof message, query_to) < 0) {
                // The queries before went out: their window goes on, and
                // closes as after the last of them.
                const int error = net.last_socket_error();
                say(&narration, "query %d of %d not sent: sendto() failed with error code : %d \n", sent + 1, tries,
                    error);
                warn_cannot(net,
                            "send query " + std::to_string(sent + 1) + " of " + std::to_string(tries) + " to " +
                                format_dotted(bc.addr).text + " (sendto)",
                            socket_error_reason(net, error), "; the window goes on");
                to_send = sent;
                continue;
            }
            ++sent;
            const std::int64_t sent_ms = net.wall_clock_ms();
            const std::int64_t sent_steady_ms = net.steady_clock_ms();
            currtime = sent_ms / 1000;
            say(&narration, "query %d of %d sent at: %lu \n", sent, tries, static_cast<unsigned long>(currtime));
            end_steady_ms = window_end(sent_ms, sent_steady_ms);
            next_query_steady_ms = sent_steady_ms + between_tries_ms;
            continue;
        }
        if (now >= end_steady_ms) break;
        int remaining = static_cast<int>(end_steady_ms - now);
        if (sent < to_send && next_query_steady_ms - now < remaining) {
            remaining = static_cast<int>(next_query_steady_ms - now);
        }
        const int ready = net.wait_readable(s, remaining);
        if (ready == 0) continue;
        if (ready < 0) {
            failed_call = wait_call_name;
            failed_action = "wait for a reply";
            break;
        }
        const int receivedbytes = net.receive_from(s, buf, sizeof buf, true, &si_other);
        if (receivedbytes == receive_nothing) {
            pause_after_nothing(net, remaining);
            continue;
        }
        if (receivedbytes < 0) {
            failed_call = "recvfrom";
            failed_action = "read a reply";
            break;
        }
        // Taken in any case: a datagram left at the head of the queue would
        // hide every reply behind it.
        const int received = net.receive_from(s, buf, sizeof buf, false, &si_other);
        if (received == receive_nothing) {
            pause_after_nothing(net, remaining);
            continue;
        }
        if (received < 0) {
            failed_call = "recvfrom";
            failed_action = "read a reply";
            break;
        }
        if (received <= shortest_non_reply) {
            std::memset(buf, 0, sizeof buf);
            continue;
        }
        // Only a host of the network is a device that can be reached where
        // it answered: an update sent to another address goes by routing to
        // whatever holds it, maybe on a network the operator left out.
        if (const char* why = not_a_host_reason(si_other.addr, sockaddr_out.addr, netmask); why != nullptr) {
            say(&narration, "reply from %s ignored: not a device's address \n", format_dotted(si_other.addr).text);
            note_not_listed(&refused, si_other.addr, why);
            std::memset(buf, 0, sizeof buf);
            continue;
        }
        if (tries > 1) {
            // The same device answering a repeated query, or answering twice.
            if (std::find(listed.begin(), listed.end(), si_other.addr) != listed.end()) {
                say(&narration, "repeated reply from %s: listed once \n", format_dotted(si_other.addr).text);
                ++repeats;
                std::memset(buf, 0, sizeof buf);
                continue;
            }
            listed.push_back(si_other.addr);
        }
        say_reply(&narration, buf, received, si_other);
        sockaddr_found->push_back(si_other);
        std::memset(buf, 0, sizeof buf);
        currtime = net.wall_clock_ms() / 1000;
        say(&narration, "received at: %lu \n", static_cast<unsigned long>(currtime));
    }
    if (failed_call != nullptr) {
        // The run ends; the devices found up to then are listed all the same.
        const int error = net.last_socket_error();
        say(&narration, "%s() failed with error code : %d", failed_call, error);
        net.close_socket(s);
        show(net, console, narration);
        hand_over_not_listed(net, refused, sockaddr_out, netmask, &exchange->not_listed);
        warn_cannot(
            net,
            std::string(failed_action) + " to the query to " + format_dotted(bc.addr).text + " (" + failed_call + ")",
            socket_error_reason(net, error), "; the run ends");
        exchange->run_must_end = true;
        return exchange_result::done;
    }
    if (tries > 1) say(&narration, "queries sent: %d, repeated replies: %d \n", sent, repeats);
    say(&narration, "end reception at: %lu \n", static_cast<unsigned long>(currtime));
    const int lost = net.receive_queue_drops(s);
    net.close_socket(s);
    show(net, console, narration);
    hand_over_not_listed(net, refused, sockaddr_out, netmask, &exchange->not_listed);
    if (lost > 0) {
        warn(net, std::to_string(lost) + " replies to the query to " + format_dotted(bc.addr).text +
                      " were lost: the receive queue overflowed");
    }
    return exchange_result::done;
}

}  // namespace trawlnet
