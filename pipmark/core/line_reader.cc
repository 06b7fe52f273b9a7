#include "core/line_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace pipmark {
namespace {

constexpr char kHeading[4] = {'>', '>', '>', ' '};

// Line ends are found eight bytes at a time by arithmetic: plain C++, the
// same on every target. A word holds byte i in bits 8i to 8i + 7 whatever the
// byte order, so bit 8i + 7 of a mask stands for byte i; bytes past the
// read's end are NUL, which ends no line.
std::uint64_t loadWord(const char* at, const char* end) {
    std::uint64_t word = 0;
    if (end - at >= 8)
        std::memcpy(&word, at, sizeof word);
    else
        std::memcpy(&word, at, static_cast<std::size_t>(end - at));
    if constexpr (std::endian::native == std::endian::big) {
        std::uint64_t swapped = 0;
        for (int i = 0; i < 8; ++i)
            swapped |= (word >> (8 * i) & 0xFF) << (56 - 8 * i);
        word = swapped;
    }
    return word;
}

// 0x80 in each byte of `word` equal to c, exactly: no carry crosses a byte.
std::uint64_t bytesEqual(std::uint64_t word, char c) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
    const std::uint64_t v = word ^ (0x0101010101010101 * static_cast<unsigned char>(c));
    return ~(((v & kLow7) + kLow7) | v | kLow7);
}

// The first byte c in [from, to), or `to`, found by the C library's memchr.
char* find(char* from, char* to, char c) {
    void* const found = std::memchr(from, c, static_cast<std::size_t>(to - from));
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

// One pass over the read, a word at a time, whose line ends are taken in turn;
// a line past 128 bytes is searched by memchr, which each target's C library
// vectorises. The log text is built in place: an LF stays, a lone CR becomes
// LF where it is, and only a CR LF shortens the text, so a read without CR LF
// is its own log text and bytes move only after its first CR LF.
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
    char* nextCR = find(line, end, '\r');  // or `end`; most reads hold none, searched for LF alone
    const bool withCR = nextCR != end;
    std::uint64_t crBefore = 0;  // bit 7: the byte before the word is a CR
    for (char* at = line; at < end; at += 8) {
        const std::uint64_t word = loadWord(at, end);
        // Most words end no line: a byte below 14 (LF 10, CR 13) is looked for first.
        if (((word - 0x0E0E0E0E0E0E0E0E) & ~word & 0x8080808080808080) == 0) {
            crBefore = 0;
            if (at - line >= 128) {  // a long line; a whole word (NULs fail the test)
                if (nextCR < at) nextCR = find(at, end, '\r');
                char* const stop = find(at + 8, nextCR, '\n');  // an LF, or the CR after the line
                if (stop == end) break;
                at = stop - 8;
            }
            continue;
        }
        const std::uint64_t lf = bytesEqual(word, '\n');
        std::uint64_t ends = lf;
        std::uint64_t crlf = 0;  // the CRs followed by LF, whose LF ends no line
        if (withCR) {
            const std::uint64_t cr = bytesEqual(word, '\r');
            const std::uint64_t lfNext = end - at > 8 && at[8] == '\n';
            crlf = cr & (lf >> 8 | lfNext << 63);
            ends = (lf & ~(cr << 8 | crBefore)) | cr;
            crBefore = cr >> 56;
        }
        // The log text written below stays behind `line`, short of bytes still to look at.
        for (; ends != 0; ends &= ends - 1) {
            const int bit = std::countr_zero(ends);
            char* const stop = at + bit / 8;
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
            line = stop + 1 + (crlf >> bit & 1);
        }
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
