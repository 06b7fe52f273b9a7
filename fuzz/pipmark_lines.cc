// Fuzz target: the filter's line handling. The input's first byte picks how
// the rest is cut into reads, short ones and long ones; for both the streaming
// reader's log and console text must equal what the plain splitLines model
// makes of the same bytes, and
// every splitLines answer must keep its contract. The whole filter, run on the
// same reads as a Windows pipe gives them (with reads of 0 bytes between),
// must make the same log and console text (for one seed byte in 32).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_reader.h"
#include "core/split_lines.h"
#include "core/tee.h"
#include "reference.h"
#include "scripted_system.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void checkSplit(std::string_view data, bool atEOF) {
    const pipmark::SplitResult r = pipmark::splitLines(data, atEOF);
    check(r.err == 0 && r.advance <= data.size());
    if (!r.token) {
        check(r.advance == 0);
        return;
    }
    check(r.token->data() == data.data() && r.token->size() <= r.advance);
    check(r.token->find_first_of("\r\n") == std::string_view::npos);
}

// The streaming reader over `reads`: its log and console text.
void readAll(const std::vector<std::string>& reads, std::string& log, std::string& shown) {
    pipmark::LineState state;
    for (const std::string& read : reads) {
        std::string data = read;
        std::string displayBuffer(data.size() + pipmark::kDisplaySlack, '\0');
        pipmark::Display display{displayBuffer.data()};
        const std::string_view logText = pipmark::takeBytes(state, data.data(), data.size(), display);
        check(logText.size() <= read.size() && display.size <= displayBuffer.size());
        log += logText;
        shown.append(displayBuffer.data(), display.size);
    }
    std::string tail(pipmark::kDisplaySlack, '\0');
    pipmark::Display display{tail.data()};
    if (pipmark::finishInput(state, display)) log += '\n';
    shown.append(tail.data(), display.size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t seed = bytes[0];
    const std::string_view stream(reinterpret_cast<const char*>(bytes + 1), size - 1);
    checkSplit(stream, false);
    checkSplit(stream, true);

    // Read sizes from 1 to 32 bytes, varied by the seed, as a pipe might deliver them.
    std::vector<std::string> reads;
    for (std::size_t at = 0, i = 0; at < stream.size(); ++i) {
        const std::size_t n = std::min(stream.size() - at, 1 + (seed * 7 + i * 13) % 32);
        reads.emplace_back(stream.substr(at, n));
        at += n;
    }

    std::string log, shown;
    readAll(reads, log, shown);
    const std::vector<std::string> lines = pipmark::testing::referenceLines(reads);
    check(log == pipmark::testing::referenceLog(lines));
    check(shown == pipmark::testing::referenceDisplay(lines));

    // Long reads too, as a fast upstream gives them, in which the reader takes
    // runs of plain lines many blocks at a time.
    std::vector<std::string> longReads;
    for (std::size_t at = 0, i = 0; at < stream.size(); ++i) {
        const std::size_t n = std::min(stream.size() - at, 64 + (seed * 131 + i * 977) % 4033);
        longReads.emplace_back(stream.substr(at, n));
        at += n;
    }
    std::string longLog, longShown;
    readAll(longReads, longLog, longShown);
    const std::vector<std::string> longLines = pipmark::testing::referenceLines(longReads);
    check(longLog == pipmark::testing::referenceLog(longLines));
    check(longShown == pipmark::testing::referenceDisplay(longLines));

    // The whole filter costs two large buffers a run: for one seed in 32 only.
    if (seed % 32 != 31) return 0;
    std::vector<pipmark::testing::ScriptedRead> script;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        if ((seed + i) % 3 == 0) script.push_back(pipmark::testing::bytes(""));
        script.push_back(pipmark::testing::bytes(reads[i]));
    }
    script.push_back(pipmark::testing::failure(pipmark::winerror::kBrokenPipe));
    pipmark::testing::ScriptedSystem system(pipmark::Platform::Windows, pipmark::InputKind::Pipe, script);
    check(pipmark::runFilter(system, "u.log") == 0 && system.unread() == 0);
    check(system.log == log && system.console == shown && system.errors.empty());
    return 0;
}
