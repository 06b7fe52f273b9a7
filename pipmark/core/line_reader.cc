#include "core/line_reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace pipmark {
namespace {

constexpr char kHeading[4] = {'>', '>', '>', ' '};

// The first byte `c` in [from, to), or `to`; the bytes up to `end` (at or
// after `to`) may be looked at. Most lines end within a few words, found
// eight bytes at a time by arithmetic: no call, the same plain C++ on every
// target. A longer search goes to the C library's memchr, which each
// target's library vectorises.
char* findByte(char* from, char* to, const char* end, char c) {
    constexpr std::uint64_t kEach = 0x0101010101010101;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
    constexpr int kWordsInline = 8;
    const std::uint64_t pattern = kEach * static_cast<unsigned char>(c);
    char* at = from;
    for (int word = 0; word < kWordsInline && at < to && end - at >= 8; ++word, at += 8) {
        std::uint64_t bytes;
        std::memcpy(&bytes, at, sizeof bytes);
        const std::uint64_t v = bytes ^ pattern;
        // 0x80 in each byte equal to c, exactly: no carry crosses a byte.
        const std::uint64_t hits = ~(((v & kLow7) + kLow7) | v | kLow7);
        if (hits != 0) {
            const int bit =
                std::endian::native == std::endian::little ? std::countr_zero(hits) : std::countl_zero(hits);
            return std::min(at + bit / 8, to);
        }
    }
    if (at >= to) return to;
    void* const found = std::memchr(at, c, static_cast<std::size_t>(to - at));
    return found != nullptr ? static_cast<char*>(found) : to;
}

// Bytes of the current line, without terminator. A heading's text streams to
// the console as it comes; only the first four bytes may wait for the test.
void lineBytes(LineState& state, const char* bytes, std::size_t count, Display& display) {
    if (count == 0) return;
    state.inLine = true;
    if (state.kind == LineState::Kind::Plain) return;
    if (state.kind == LineState::Kind::Heading) {
        display.append(bytes, count);
        return;
    }
    const std::size_t wanted = sizeof kHeading - state.prefixLen;
    const std::size_t take = count < wanted ? count : wanted;
    std::memcpy(state.prefix + state.prefixLen, bytes, take);
    state.prefixLen = static_cast<unsigned char>(state.prefixLen + take);
    if (std::memcmp(state.prefix, kHeading, state.prefixLen) != 0) {
        state.kind = LineState::Kind::Plain;
    } else if (state.prefixLen == sizeof kHeading) {
        state.kind = LineState::Kind::Heading;
        display.put('\n');
        display.append(state.prefix, sizeof kHeading);
        display.append(bytes + take, count - take);
    }
}

void endLine(LineState& state, Display& display) {
    if (state.kind != LineState::Kind::Heading) display.put('.');
    state = LineState{};
}

}  // namespace

void Display::append(const char* bytes, std::size_t count) {
    std::memcpy(data + size, bytes, count);
    size += count;
}

// One pass over the read, line by line. The log text is built in place: an
// LF stays, a lone CR becomes LF where it is, and only a CR LF shortens the
// text, so a read without CR LF is its own log text and bytes move only
// after the first CR LF of a read. A read without CR, the common case, is
// searched for LF alone.
std::string_view takeBytes(LineState& state, char* data, std::size_t size, Display& display) {
    if (size == 0) return {};
    char* const end = data + size;
    const bool endsWithCR = end[-1] == '\r';
    char* line = data;                           // first byte of the line not taken yet
    if (state.afterCR && *line == '\n') ++line;  // second half of a CR LF split between two reads
    char* const logBegin = line;
    char* out = line;  // end of the log text so far; never past `line`

    // The log text and the dots are written through char pointers, which may
    // alias anything: what the loop needs is kept in locals.
    bool lineOpen = state.inLine;
    char* dots = display.data + display.size;
    char* cr = findByte(line, end, end, '\r');  // the next CR, or `end`
    for (;;) {
        if (cr < line) cr = findByte(line, end, end, '\r');
        char* const stop = findByte(line, cr, end, '\n');  // an LF, or the CR after the line
        if (stop == end) break;
        const auto length = static_cast<std::size_t>(stop - line);
        if (!lineOpen && *line != '>') {  // a plain line, the common case
            *dots++ = '.';
        } else {
            display.size = static_cast<std::size_t>(dots - display.data);
            if (lineOpen) {  // the line the previous read left open
                lineBytes(state, line, length, display);
                endLine(state, display);
                lineOpen = false;
            } else if (length >= sizeof kHeading && std::memcmp(line, kHeading, sizeof kHeading) == 0) {
                display.put('\n');
                display.append(line, length);
            } else {
                display.put('.');
            }
            dots = display.data + display.size;
        }
        if (out != line) std::memmove(out, line, length);
        out += length;
        *out++ = '\n';
        line = stop + 1;
        if (stop == cr && line < end && *line == '\n') ++line;  // the LF of a CR LF
    }

    display.size = static_cast<std::size_t>(dots - display.data);
    const auto rest = static_cast<std::size_t>(end - line);
    lineBytes(state, line, rest, display);
    if (out != line) std::memmove(out, line, rest);
    out += rest;
    state.afterCR = endsWithCR;  // the next read tells whether an LF belongs to this CR
    return {logBegin, static_cast<std::size_t>(out - logBegin)};
}

bool finishInput(LineState& state, Display& display) {
    if (!state.inLine) return false;
    endLine(state, display);
    return true;
}

}  // namespace pipmark
