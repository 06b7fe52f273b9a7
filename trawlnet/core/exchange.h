// One discovery exchange: the query to a network's broadcast address and the
// window in which the devices' replies are collected.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/address.h"
#include "platform/system.h"

namespace trawlnet {

constexpr std::uint16_t lantronix_port = 30718;
constexpr int reply_buffer_size = 512;
// Datagrams of this size or smaller are not replies: they are taken and dropped.
constexpr int shortest_non_reply = 10;

// query_lantronix's result is an int, as its callers have always taken it;
// these are its values.
namespace exchange_result {
inline constexpr int unset = -1;        // the entry is unset: nothing was sent
inline constexpr int done = 0;          // the window ran its course
inline constexpr int send_failed = 1;   // the query could not be sent; the next network is tried
inline constexpr int no_broadcast = 2;  // the broadcast address is 0.0.0.0: nothing was sent
}  // namespace exchange_result

// Receive queue asked for, in bytes: room for a burst of replies from
// hundreds of devices, each possibly answering twice with 512 bytes.
int exchange_receive_buffer();

// What one network's exchange needs beyond the query's addresses, and what
// it found besides the devices: one record per network, so that a fact
// about a network reaches the exchange as a field here, not as another
// parameter.
struct exchange_record {
    // Given: the system, where the narration goes, and the network's mask,
    // which tells the network's own hosts from other sources.
    system_api* sys = nullptr;
    std::FILE* console = nullptr;
    // Found: the sources of replies not listed, each once, and whether a
    // failure the window could not ride out ends the run.
    std::vector<std::uint32_t> not_listed;
    std::uint32_t netmask = 0;  // given
    int tries = 1;              // given: how many times the query goes out, 1 to 3
    bool run_must_end = false;  // found
    // Found: whether the query left by this network, bound to its address
    // and sent: only then is the network searched.
    bool searched = false;
};

// The record of an exchange on sys, narrating to console, of the network
// whose mask is netmask; nothing found yet.
exchange_record exchange_on_network(system_api& sys, std::FILE* console, std::uint32_t netmask);

// Sends the query from sockaddr_out to bc's address, port 30718, and appends
// the source of every reply taken within the window to sockaddr_found, in
// arrival order. An entry whose address is 255.255.255.255 is skipped; one
// whose broadcast address is 0.0.0.0 sends nothing and waits no window, and
// the narration says so. The query leaves by its own network or not at all:
// when the system reports the adapter of sockaddr_out without a link, or the
// socket cannot be bound to sockaddr_out, nothing is sent; that, like a
// send that fails, is said on the error stream and gives send_failed, the
// network not searched. Only a sent query makes the record's searched true.
// A reply whose source is not a host of the network (sockaddr_out's
// address and the record's netmask: outside it, or its own or its broadcast
// address) is not a device's: it is named in the narration and not kept,
// its source is appended to the record's not_listed, and the error stream
// names it once per window. The narration is written to the record's
// console once the window has closed; what cannot be left to it (a query
// not sent, a source not listed, replies lost to a full receive queue, a
// failure that ends the run) also goes to the error stream.
// The record's run_must_end becomes true when the socket could not be made,
// or the wait for a reply or its reading failed for good (the result is then
// done, the window being over): the driver lists what was found and ends the
// run with status 1. What the window rides out (nothing queued after all, an
// interruption, an ICMP error reported on the socket) ends nothing.
// With the record's tries above 1 (at most 3), the query goes out again
// 250 ms after the one before until it has gone out tries times, and the
// window closes two whole seconds past the second of the last one; a reply
// from a source listed in this window already is a repeat: counted,
// narrated, not listed.
int query_lantronix(exchange_record* exchange, net_addr sockaddr_out, net_addr bc,
                    std::vector<net_addr>* sockaddr_found);

}  // namespace trawlnet
