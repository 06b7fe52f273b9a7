// IPv4 address records and dotted-decimal text, free of platform headers so
// that both platforms read and print addresses the same way. It sits below
// both layers: the system interface hands these records to the finder's core.
#pragma once

#include <cstdint>
#include <string_view>

namespace trawlnet {

// Family value of IPv4 (AF_INET is 2 on every platform we build for).
constexpr std::uint16_t address_family_ipv4 = 2;

// An IPv4 socket address: port and address in network byte order, i.e. the
// bytes in memory read a.b.c.d whatever the host's byte order.
struct net_addr {
    std::uint16_t family = 0;
    std::uint16_t port = 0;
    std::uint32_t addr = 0;
};

// 255.255.255.255: what an unparsable text gives, and the mark of an unset entry.
constexpr std::uint32_t address_none = 0xFFFFFFFFu;

// Reads four decimal parts 0..255 joined by dots; the text ends at its end or
// at the first white space. Anything else gives address_none.
std::uint32_t parse_dotted(std::string_view text);

// Dotted-decimal text of an address in network byte order.
struct dotted_text {
    char text[16];
};
dotted_text format_dotted(std::uint32_t addr);

void address_to_bytes(std::uint32_t addr, unsigned char bytes[4]);
std::uint16_t port_to_network(std::uint16_t port);
std::uint16_t port_from_network(std::uint16_t port);

}  // namespace trawlnet
