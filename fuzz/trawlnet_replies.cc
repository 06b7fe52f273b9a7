// Fuzz target: the exchange's handling of replies of any size and content,
// against the stand-in system. Each datagram of the input is two bytes of
// size (up to the largest UDP payload), one byte of text length and the
// text. Every datagram of more than 10 bytes is listed, in order, whatever
// comes before it, once however many queries (1 to 3, by the input's size)
// it answers, and the console gets nothing a terminal would act on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/exchange.h"
#include "fake_system.h"

using namespace trawlnet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::FILE* console = std::tmpfile();
    if (console == nullptr) __builtin_trap();
    fake_system state;
    std::vector<fake_datagram>& replies = state.replies_to["10.1.255.255"];
    std::vector<std::string> expected;
    for (std::size_t at = 0; at + 3 <= size && replies.size() < 64;) {
        fake_datagram d;
        d.size = std::min(65507, bytes[at] << 8 | bytes[at + 1]);
        const std::size_t length = std::min<std::size_t>(bytes[at + 2], size - at - 3);
        d.text.assign(reinterpret_cast<const char*>(bytes + at + 3), length);
        d.from = "10.1.0." + std::to_string(replies.size() + 1);
        at += 3 + length;
        if (d.size > shortest_non_reply) expected.push_back(d.from);
        replies.push_back(d);
    }

    std::vector<net_addr> found;
    exchange_record exchange = exchange_on_network(state, console, parse_dotted("255.255.0.0"));
    // One to three queries, each answered by the same devices: each listed once all the same.
    exchange.tries = 1 + static_cast<int>(size % 3);
    const int result = query_lantronix(&exchange, net_addr{address_family_ipv4, 0, parse_dotted("10.1.0.1")},
                                       net_addr{0, 0, parse_dotted("10.1.255.255")}, &found);
    if (result != exchange_result::done || exchange.run_must_end || found.size() != expected.size() ||
        !exchange.not_listed.empty() || state.open_sockets != 0)
        __builtin_trap();
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (format_dotted(found[i].addr).text != expected[i]) __builtin_trap();
    }
    std::rewind(console);
    for (int c = std::fgetc(console); c != EOF; c = std::fgetc(console)) {
        if (c != '\n' && (c < 0x20 || c > 0x7E)) __builtin_trap();
    }
    std::fclose(console);
    return 0;
}
