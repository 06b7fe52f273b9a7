#include "core/split_lines.h"

namespace pipmark {

SplitResult splitLines(std::string_view data, bool atEOF) {
    if (atEOF && data.empty()) return {};
    const std::size_t lf = data.find('\n');
    const std::size_t cr = data.find('\r');
    if (lf != std::string_view::npos && (cr == std::string_view::npos || lf < cr)) {
        return {lf + 1, data.substr(0, lf)};
    }
    if (cr != std::string_view::npos) {
        if (cr + 1 == data.size()) {
            if (!atEOF) return {};
            return {cr + 1, data.substr(0, cr)};
        }
        if (lf == cr + 1) return {lf + 1, data.substr(0, cr)};
        return {cr + 1, data.substr(0, cr)};
    }
    if (atEOF) return {data.size(), data};
    return {};
}

}  // namespace pipmark
