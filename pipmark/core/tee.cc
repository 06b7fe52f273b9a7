#include "core/tee.h"

#include <memory>
#include <optional>
#include <vector>

#include "core/line_reader.h"

namespace pipmark {
namespace {

// Large enough that the system calls of a read (wait, read, signal mask, log
// and console writes) cost little per byte when the input pipe has been
// enlarged; small enough to keep the process well under 4 MB.
constexpr std::size_t kReadSize = std::size_t{512} * 1024;

// The display on standard output and the messages on standard error. When
// both show on one terminal, a message must not continue the line of dots or
// the heading that the display left the cursor on: it starts with a line
// break there. The display itself never ends a line.
struct Screen {
    System& system;
    bool shared = false;   // standard error shows on the display's terminal
    bool ok = true;        // the console still takes writes
    bool midLine = false;  // the display left the cursor after a dot or a heading

    void show(const Display& display) {
        if (!ok || display.size == 0) return;
        ok = system.writeConsole(display.data, display.size);
        midLine = display.data[display.size - 1] != '\n';
    }
    void warn(const std::string& message) {
        std::string text = shared && midLine ? "\n" : "";
        text += message;
        midLine = false;
        system.writeError(text);
    }
};

// The log's state. A failure is reported once, and not before the log has
// caught up with the input read (report), so that a message that waits on a
// stalled standard error cannot hold up a stop request. Until then the
// message is owed to the system, which says it should a stop request end the
// process first.
struct Log {
    Screen& screen;
    const std::string& path;
    bool ok = true;
    bool stopped = false;  // a stop request cut a write short: the run ends now
    bool owed = false;
    std::string message{};

    void fail(const char* verb, const std::string& reason) {
        if (!ok) return;
        ok = false;
        owed = true;
        message = warningText(verb, "log file", path, reason);
        screen.system.owe(message);
    }
    void report() {
        if (!owed) return;
        owed = false;
        if (screen.system.takeOwed()) screen.warn(message);
    }
    void write(const char* data, std::size_t size) {
        if (!ok || stopped || size == 0) return;
        std::string reason;
        switch (screen.system.writeLog(data, size, reason)) {
            case LogWrite::Done:
                break;
            case LogWrite::Failed:
                fail("write", reason);
                break;
            case LogWrite::Stopped:
                stopped = true;
                break;
        }
    }
    // The run ends without the rest of the input and of the log.
    void endStopped() {
        screen.warn(warningText("finish", "log file", path, stoppedReason()));
        std::string ignored;
        screen.system.closeLog(ignored);
    }
};

}  // namespace

namespace {

// How the log ended: Stopped when a stop request cut a log write short (the
// run ends at once, without the rest).
enum class LogEnd { Complete, Incomplete, Stopped };

// The filter's run, and the run mode's when `command` is given: the command
// is started once the log is made (or refused), and its output is the
// input. `start` tells whether it started.
LogEnd copyLines(System& system, const std::string& logfile, const std::vector<std::string>* command,
                 CommandStart& start) {
    Screen screen{system, system.sharesTerminal()};
    Log log{screen, logfile};
    std::string reason;
    if (!system.createLog(logfile, reason)) log.fail("create", reason);
    if (command != nullptr) {
        start = system.startCommand(*command);
        if (!start.started) {
            // Nothing to read: the log (made or not) stays empty.
            if (!system.closeLog(reason)) log.fail("close", reason);
            system.logClosed();
            log.report();
            screen.warn(warningText(start.verb, "command", command->front(), start.reason));
            return log.ok ? LogEnd::Complete : LogEnd::Incomplete;
        }
    }

    // Not zero-filled: only the pages that reads and the display text touch
    // take memory (a dot per line fills little of the display buffer).
    const auto input = std::make_unique_for_overwrite<char[]>(kReadSize);
    const auto shown = std::make_unique_for_overwrite<char[]>(kReadSize + kDisplaySlack);
    LineState state;
    std::string readError;
    long got = 0;
    system.logCaughtUp(false);  // nothing read yet: the log is current
    log.report();
    for (;;) {
        got = system.readInput(input.get(), kReadSize, readError);
        if (got <= 0) break;
        system.logBehind();
        Display display{shown.get()};
        const std::string_view text = takeBytes(state, input.get(), static_cast<std::size_t>(got), display);
        log.write(text.data(), text.size());
        if (log.stopped) {
            log.endStopped();
            return LogEnd::Stopped;
        }
        system.logCaughtUp(state.inLine);
        log.report();
        screen.show(display);
    }

    // The log is finished and closed before the messages and the last console
    // write, which may block on a stalled reader: a stop request meanwhile
    // then ends the process.
    system.logBehind();
    Display display{shown.get()};
    if (finishInput(state, display)) log.write("\n", 1);
    if (log.stopped) {
        log.endStopped();
        return LogEnd::Stopped;
    }
    if (!system.closeLog(reason)) log.fail("close", reason);
    system.logClosed();
    log.report();
    const bool readFailed = got < 0;
    if (readFailed) screen.warn(warningText("read", command ? "the command's output" : "standard input", readError));
    display.append(readError.data(), readError.size());
    screen.show(display);
    return log.ok && !readFailed ? LogEnd::Complete : LogEnd::Incomplete;
}

}  // namespace

bool tee(System& system, const std::string& logfile) {
    CommandStart none;
    return copyLines(system, logfile, nullptr, none) == LogEnd::Complete;
}

int runFilter(System& system, const std::string& logfile) {
    for (const SetupFailure& failure : system.prepare())
        warn(system, failure.verb, failure.what, failure.reason);
    return tee(system, logfile) ? 0 : 1;
}

int runCommand(System& system, const std::string& logfile, const std::vector<std::string>& command) {
    for (const SetupFailure& failure : system.prepare())
        warn(system, failure.verb, failure.what, failure.reason);
    CommandStart start;
    const LogEnd logEnd = copyLines(system, logfile, &command, start);
    if (!start.started) return start.status;
    if (logEnd == LogEnd::Stopped) {
        system.endCommand();
        return kStatusOwnFailure;
    }
    const std::optional<int> status = system.waitCommand();
    if (!status) return system.endStopped();
    // The update's own failure says more than the log's: that one is on
    // standard error already.
    return system.endInterrupted(*status == 0 && logEnd != LogEnd::Complete ? kStatusOwnFailure : *status);
}

}  // namespace pipmark
