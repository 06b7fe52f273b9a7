#include "core/line_reader.h"

#include <cstring>

namespace pipmark {
namespace {

constexpr char kHeading[4] = {'>', '>', '>', ' '};

const char* findByte(const char* from, const char* end, char c) {
    const void* hit = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return hit ? static_cast<const char*>(hit) : end;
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

// A line that starts and ends inside one read: no state to carry.
inline void showLine(const char* line, std::size_t length, Display& display) {
    if (length >= sizeof kHeading && std::memcmp(line, kHeading, sizeof kHeading) == 0) {
        display.put('\n');
        display.append(line, length);
    } else {
        display.put('.');
    }
}

void endLine(LineState& state, Display& display) {
    if (state.kind != LineState::Kind::Heading) display.put('.');
    state = LineState{};
}

// Input without CR: the log text is the input itself. Most lines start and
// end inside one read; they take the short path.
void takeLfLines(LineState& state, const char* begin, const char* end, Display& display) {
    const char* p = begin;
    if (state.inLine) {  // finish the line the previous read left open
        const char* lf = findByte(p, end, '\n');
        lineBytes(state, p, static_cast<std::size_t>(lf - p), display);
        if (lf == end) return;
        endLine(state, display);
        p = lf + 1;
    }
    for (;;) {
        const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (hit == nullptr) break;
        const char* lf = static_cast<const char*>(hit);
        showLine(p, static_cast<std::size_t>(lf - p), display);
        p = lf + 1;
    }
    lineBytes(state, p, static_cast<std::size_t>(end - p), display);
}

// Input with CR: the log text is rewritten in place, each terminator as LF.
std::size_t takeMixedLines(LineState& state, char* data, const char* begin, const char* end, const char* firstCR,
                           Display& display) {
    char* out = data;
    const char* nextCR = firstCR;
    const char* nextLF = findByte(begin, end, '\n');
    for (const char* p = begin; p < end;) {
        if (nextCR < p) nextCR = findByte(p, end, '\r');
        if (nextLF < p) nextLF = findByte(p, end, '\n');
        const char* stop = nextCR < nextLF ? nextCR : nextLF;
        const auto count = static_cast<std::size_t>(stop - p);
        if (stop == end) {
            lineBytes(state, p, count, display);
        } else if (state.inLine) {
            lineBytes(state, p, count, display);
            endLine(state, display);
        } else {
            showLine(p, count, display);
        }
        std::memmove(out, p, count);  // writes stop short of `stop`
        out += count;
        if (stop == end) break;
        const char terminator = *stop;  // read before the LF may overwrite it
        *out++ = '\n';
        p = stop + 1;
        if (terminator == '\r') {
            if (p == end) {
                state.afterCR = true;  // the next read tells whether an LF belongs to this CR
            } else if (*p == '\n') {
                ++p;
            }
        }
    }
    return static_cast<std::size_t>(out - data);
}

}  // namespace

void Display::append(const char* bytes, std::size_t count) {
    std::memcpy(data + size, bytes, count);
    size += count;
}

std::string_view takeBytes(LineState& state, char* data, std::size_t size, Display& display) {
    const char* begin = data;
    const char* end = data + size;
    if (state.afterCR && size > 0) {
        state.afterCR = false;
        if (*begin == '\n') ++begin;  // second half of a CR LF split between two reads
    }
    const char* firstCR = findByte(begin, end, '\r');
    if (firstCR == end) {
        takeLfLines(state, begin, end, display);
        return {begin, static_cast<std::size_t>(end - begin)};
    }
    return {data, takeMixedLines(state, data, begin, end, firstCR, display)};
}

bool finishInput(LineState& state, Display& display) {
    if (!state.inLine) return false;
    endLine(state, display);
    return true;
}

}  // namespace pipmark
