// A plain model of the filter for the tests: a reader that keeps every
// unconsumed byte and asks splitLines for lines, and the log and console
// text those lines make.
#pragma once

#include <string>
#include <vector>

#include "core/split_lines.h"

namespace pipmark::testing {

inline std::vector<std::string> referenceLines(const std::vector<std::string>& reads) {
    std::vector<std::string> lines;
    std::string held;
    auto drain = [&](bool atEOF) {
        for (;;) {
            const SplitResult r = splitLines(held, atEOF);
            if (r.token) lines.emplace_back(*r.token);
            held.erase(0, r.advance);
            if (!r.token) return;
        }
    };
    for (const std::string& read : reads) {
        held += read;
        drain(false);
    }
    drain(true);
    return lines;
}

inline bool isHeading(const std::string& line) { return line.rfind(">>> ", 0) == 0; }

inline std::string referenceLog(const std::vector<std::string>& lines) {
    std::string log;
    for (const std::string& line : lines)
        log += line + "\n";
    return log;
}

inline std::string referenceDisplay(const std::vector<std::string>& lines) {
    std::string shown;
    for (const std::string& line : lines)
        shown += isHeading(line) ? "\n" + line : ".";
    return shown;
}

}  // namespace pipmark::testing
