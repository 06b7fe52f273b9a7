// Where one line of the filter's input ends: at LF, CR LF or a lone CR.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace pipmark {

struct SplitResult {
    std::size_t advance = 0;                // bytes to consume
    std::optional<std::string_view> token;  // the line without its terminator, if one is complete
    int err = 0;                            // never set: splitting cannot fail
};

// A result of 0 bytes and no token asks for more input. A CR that is the
// last byte held waits for the next byte, which may be its LF; only at the
// end of input (atEOF) does it end a line by itself.
SplitResult splitLines(std::string_view data, bool atEOF);

}  // namespace pipmark
