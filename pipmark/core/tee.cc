#include "core/tee.h"

#include <cstdio>
#include <memory>

#include "core/line_reader.h"
#include "platform/io.h"

namespace pipmark {
namespace {

// Large enough that a read and a log write cost less per byte than tee's
// 8 KiB blocks, small enough to keep the process well under 4 MB.
constexpr std::size_t kReadSize = std::size_t{128} * 1024;

struct Log {
    const std::string& path;
    bool ok = true;

    void fail(const char* what, const std::string& reason) {
        if (!ok) return;
        ok = false;
        std::fprintf(stderr, "pipmark: cannot %s log file \"%s\": %s\n", what, path.c_str(), reason.c_str());
    }
    void write(const char* data, std::size_t size) {
        std::string reason;
        if (ok && size > 0 && !io::writeLog(data, size, reason)) fail("write", reason);
    }
};

struct Console {
    bool ok = true;
    void write(const Display& display) {
        if (ok && display.size > 0) ok = io::writeConsole(display.data, display.size);
    }
};

}  // namespace

bool tee(const std::string& logfile) {
    Log log{logfile};
    std::string reason;
    if (!io::createLog(logfile, reason)) log.fail("create", reason);

    const auto input = std::make_unique<char[]>(kReadSize);
    const auto shown = std::make_unique<char[]>(kReadSize + kDisplaySlack);
    LineState state;
    Console console;
    std::string readError;
    for (;;) {
        io::logCaughtUp(state.inLine);
        const long got = io::readInput(input.get(), kReadSize, readError);
        if (got <= 0) break;
        io::logBehind();
        Display display{shown.get()};
        const std::string_view text = takeBytes(state, input.get(), static_cast<std::size_t>(got), display);
        log.write(text.data(), text.size());
        io::logCaughtUp(state.inLine);
        console.write(display);
    }

    io::logBehind();
    Display display{shown.get()};
    if (finishInput(state, display)) log.write("\n", 1);
    display.append(readError.data(), readError.size());
    console.write(display);
    if (!io::closeLog(reason)) log.fail("close", reason);
    return log.ok;
}

}  // namespace pipmark
