// One discovery exchange: the query to a network's broadcast address and the
// window in which the devices' replies are collected.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/address.h"
#include "platform/net.h"

constexpr std::uint16_t lantronix_port = 30718;
constexpr int reply_buffer_size = 512;
// Datagrams of this size or smaller are not replies.
constexpr int shortest_non_reply = 10;

// Results of query_lantronix.
constexpr int exchange_unset = -1;
constexpr int exchange_done = 0;
constexpr int exchange_send_failed = 1;
// The socket could not be made or a reply not read: the program must end with status 1.
constexpr int exchange_fatal = 2;

// Receive queue asked for, in bytes: room for a burst of replies from
// hundreds of devices, each possibly answering twice with 512 bytes.
int exchange_receive_buffer();

// Sends the query from sockaddr_out to bc's address, port 30718, and appends
// the source of every reply taken within the window to sockaddr_found, in
// arrival order. An entry whose address is 255.255.255.255 is skipped.
int query_lantronix(const net_api& net, std::FILE* console, net_addr sockaddr_out, net_addr bc,
                    std::vector<net_addr>* sockaddr_found);
