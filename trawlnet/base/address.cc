#include "base/address.h"

#include <cstdio>
#include <cstring>

namespace trawlnet {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::uint32_t address_from_bytes(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
    const unsigned char bytes[4] = {a, b, c, d};
    std::uint32_t addr = 0;
    std::memcpy(&addr, bytes, sizeof addr);
    return addr;
}

}  // namespace

void address_to_bytes(std::uint32_t addr, unsigned char bytes[4]) { std::memcpy(bytes, &addr, sizeof addr); }

std::uint16_t port_to_network(std::uint16_t port) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port & 0xFF)};
    std::uint16_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

std::uint16_t port_from_network(std::uint16_t port) {
    unsigned char bytes[2];
    std::memcpy(bytes, &port, sizeof port);
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::uint32_t parse_dotted(std::string_view text) {
    unsigned char parts[4] = {0, 0, 0, 0};
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return address_none;
            ++pos;
        }
        unsigned value = 0;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return address_none;
        parts[part] = static_cast<unsigned char>(value);
    }
    if (pos < text.size() && !is_blank(text[pos])) return address_none;
    return address_from_bytes(parts[0], parts[1], parts[2], parts[3]);
}

dotted_text format_dotted(std::uint32_t addr) {
    unsigned char b[4];
    address_to_bytes(addr, b);
    dotted_text out{};
    std::snprintf(out.text, sizeof out.text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return out;
}

}  // namespace trawlnet
