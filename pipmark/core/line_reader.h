// The streaming line reader: turns each read of standard input into the
// log text and the console text for it, holding no line whole, so memory
// stays bounded whatever the line length.
//
// Lines end at LF, CR LF or a lone CR, as splitLines decides; every line goes
// to the log followed by LF. The console shows "." for a line, or, for a
// heading (a line beginning with ">>> "), a line break and the line itself.
#pragma once

#include <cstddef>
#include <string_view>

namespace pipmark {

// Where the reader stands inside the current line, carried from one read to the next.
struct LineState {
    enum class Kind : unsigned char { Undecided, Plain, Heading };
    Kind kind = Kind::Undecided;
    bool inLine = false;   // bytes of a line seen, its terminator not yet
    bool afterCR = false;  // the last byte ended a line with CR: an LF next belongs to it
    unsigned char prefixLen = 0;
    char prefix[4] = {};  // start of an undecided line, kept for the heading test
};

// Console text for one read. A read of n bytes yields at most
// n + kDisplaySlack bytes: a heading adds one line break and may bring back
// the up to three bytes of its start held from the previous read.
inline constexpr std::size_t kDisplaySlack = 8;

struct Display {
    char* data;
    std::size_t size = 0;
    void put(char c) { data[size++] = c; }
    void append(const char* bytes, std::size_t count);
};

// Takes one read's bytes. The log text for them is built in place inside
// `data` (CR LF and CR both become LF, so it is never longer) and returned;
// the console text is appended to `display`.
std::string_view takeBytes(LineState& state, char* data, std::size_t size, Display& display);

// Ends the input: an unterminated last line is finished. Returns true when the
// log still needs its LF.
bool finishInput(LineState& state, Display& display);

}  // namespace pipmark
