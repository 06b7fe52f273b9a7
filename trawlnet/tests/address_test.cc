#include <gtest/gtest.h>
#include <cstring>

#include "base/address.h"

namespace trawlnet {
namespace {

struct parse_case {
    const char* text;
    const char* expected;  // dotted text of the result
};

const parse_case parse_cases[] = {
    {"192.168.10.20", "192.168.10.20"},   {"0.0.0.0", "0.0.0.0"},          {"255.255.255.0", "255.255.255.0"},
    {"10.1.2.3 255.255.0.0", "10.1.2.3"},                                   // ends at a blank
    {"10.1.2.3\n255.25", "10.1.2.3"},                                       // ... or at a line break
    {"10.1.2.3\t", "10.1.2.3"},           {"010.001.002.003", "10.1.2.3"},  // decimal, not octal
    {"256.1.1.1", "255.255.255.255"},     {"1.2.3", "255.255.255.255"},    {"1.2.3.4.5", "255.255.255.255"},
    {"1.2.3.4x", "255.255.255.255"},      {"1..2.3", "255.255.255.255"},   {" 1.2.3.4", "255.255.255.255"},
    {"1.2.3.1000", "255.255.255.255"},    {"", "255.255.255.255"},         {"router", "255.255.255.255"},
};

TEST(Address, ParsesDottedDecimalLikeTheSocketsApi) {
    for (const parse_case& c : parse_cases) {
        EXPECT_STREQ(format_dotted(parse_dotted(c.text)).text, c.expected) << "text: \"" << c.text << "\"";
    }
}

TEST(Address, KeepsNetworkByteOrder) {
    const std::uint32_t addr = parse_dotted("192.168.1.10");
    unsigned char bytes[4];
    address_to_bytes(addr, bytes);
    EXPECT_EQ(bytes[0], 192);
    EXPECT_EQ(bytes[3], 10);
    // The broadcast address is computed bitwise on these values.
    EXPECT_STREQ(format_dotted(addr | ~parse_dotted("255.255.255.0")).text, "192.168.1.255");
    EXPECT_EQ(port_from_network(port_to_network(30718)), 30718);
    unsigned char port_bytes[2];
    const std::uint16_t port = port_to_network(30718);
    std::memcpy(port_bytes, &port, 2);
    EXPECT_EQ(port_bytes[0], 0x77);
    EXPECT_EQ(port_bytes[1], 0xFE);
}

}  // namespace
}  // namespace trawlnet
