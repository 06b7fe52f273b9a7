// The filter's contact with the system, behind one interface so that tests
// can put a stand-in in its place: standard input as raw bytes, the console,
// standard error, the log file, and stop requests (SIGTERM/SIGHUP, or closing
// the console window), which end the process only at a moment when the log
// holds everything read, unless the log does not take the writes for
// kStopWaitSeconds (a FIFO nobody reads, a stalled share): then the run ends
// without the rest, status 1. Interrupts (Ctrl+C) are ignored so that the end
// of the upstream command's output still reaches the log; a broken console
// pipe is reported by writeConsole instead of ending the process.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pipmark {

// How long a log write may still wait after a stop request before the run
// ends without it, and how much longer the process may take at most to end.
inline constexpr int kStopWaitSeconds = 2;
inline constexpr int kStopEndSeconds = kStopWaitSeconds + 1;

// Run mode: how long the command may still take, after a stop request, to
// end its output and itself before pipmark ends as stopped without it.
inline constexpr int kCommandStopWaitMs = 1000;

// The statuses of pipmark's own failures in the run mode, beside the
// command's own status (see the manual's EXIT STATUS): as env, nohup and
// timeout give them, so that a procedure tells them from the update's own
// failures; and, on Windows, an argument refused for a batch file.
inline constexpr int kStatusArgumentRefused = 124;
inline constexpr int kStatusOwnFailure = 125;
inline constexpr int kStatusCannotRun = 126;
inline constexpr int kStatusNotFound = 127;

// What became of starting the command: the status it gives the run when
// it did not start (kStatusNotFound, kStatusCannotRun, ...), with the
// message's verb ("find", "run", "start") and the system's reason.
struct CommandStart {
    bool started = false;
    int status = 0;
    std::string verb{};
    std::string reason{};
};

// What became of a log write. Stopped: a stop request came and the write did
// not complete within kStopWaitSeconds; the run ends at once.
enum class LogWrite { Done, Failed, Stopped };

// A part of the set-up that failed; the program goes on without it.
struct SetupFailure {
    std::string verb;  // as in "pipmark: cannot VERB WHAT: REASON"
    std::string what;
    std::string reason;
};

class System {
public:
    virtual ~System() = default;

    // Raw input and output, stop requests and interrupts; returns what could
    // not be set up.
    virtual std::vector<SetupFailure> prepare() = 0;

    // Waits for input; returns the number of bytes read, 0 at the end of
    // input, -1 when reading failed, with the system's text in `error`.
    virtual long readInput(char* buffer, std::size_t capacity, std::string& error) = 0;

    // Writes all bytes to standard output; false once it is closed or broken.
    virtual bool writeConsole(const char* data, std::size_t size) = 0;

    // One message line (with its LF) on standard error, paths in it as UTF-8.
    virtual void writeError(std::string_view text) = 0;

    // True when standard error shows on the same terminal (console) as
    // standard output, so that a message lands where the display is.
    virtual bool sharesTerminal() = 0;

    // The one log file of the process, opened for writing only; `path` is
    // UTF-8 on Windows, bytes elsewhere. On failure `reason` gets the
    // system's text; after a failed write the log takes no more writes.
    virtual bool createLog(const std::string& path, std::string& reason) = 0;
    virtual LogWrite writeLog(const char* data, std::size_t size, std::string& reason) = 0;
    virtual bool closeLog(std::string& reason) = 0;

    // Brackets the stretches in which read bytes are not in the log yet; a
    // stop request that comes meanwhile waits for logCaughtUp. When the
    // process ends on a stop request, an unfinished last line (lineOpen) gets
    // its LF first.
    virtual void logBehind() = 0;
    virtual void logCaughtUp(bool lineOpen) = 0;

    // The log is closed: a stop request held until now ends the process here,
    // and one that comes later ends it at once, even in a blocked console write.
    virtual void logClosed() = 0;

    // The message of a log failure (a whole line), owed on standard error
    // from the failure until the caller says it: the caller says it only once
    // the log has caught up, so a stop request may end the process first,
    // which then says it on its way out, within the stop's bound. takeOwed:
    // true when the caller is to say it now (once; false when the system has).
    virtual void owe(const std::string& message) = 0;
    virtual bool takeOwed() = 0;

    // Run mode: starts `command` (its name, then its arguments) with its
    // standard output and error on one pipe, which readInput reads from then
    // on, and pipmark's standard input as its own; nothing else of pipmark's
    // (the log, its lock, the pipe's read end) is inherited, nor what pipmark
    // changed of its signals. Called once the log is created or refused.
    virtual CommandStart startCommand(const std::vector<std::string>& command) = 0;
    // After the end of its output, and after the log is closed: the command's
    // status as pipmark's own exit status gives it on (POSIX: 128+N for
    // signal N; Windows: the exit code's 32 bits), or nullopt when a stop
    // request's kCommandStopWaitMs passed before it ended.
    virtual std::optional<int> waitCommand() = 0;
    // Ends the process as a stop request does that the command did not answer
    // in time (killed by the signal; on Windows 0xC000013A), saying so on
    // standard error; on POSIX what still runs of the command's process
    // group is named and killed first. A stand-in returns that status instead.
    virtual int endStopped() = 0;
    // The last step of a run whose command was waited for, with the status
    // that the run ends with: when SIGINT, SIGTERM or SIGHUP ended the
    // command, the process ends by the same signal, so that a calling shell
    // knows the run was interrupted (bash stops a script only so). Else, and
    // on Windows, returns `status`.
    virtual int endInterrupted(int status) = 0;
    // After a stop request cut a log write short (the run ends as stopped,
    // status 125): what still runs of the command (POSIX: its process group;
    // Windows: its job) is named on standard error and ended, as when the
    // command does not answer a stop; nothing when nothing runs.
    virtual void endCommand() = 0;
};

// The running system's implementation (one per process).
System& realSystem();

// The system's text for an error number (errno; GetLastError on Windows).
std::string systemErrorText(unsigned long code);

// "pipmark: cannot VERB WHAT: REASON" and a line break.
std::string warningText(std::string_view verb, std::string_view what, std::string_view reason);
// "pipmark: cannot VERB WHAT "PATH": REASON" and a line break; an empty path
// is quoted too (""), so that the message still says which argument it was.
std::string warningText(std::string_view verb, std::string_view what, std::string_view path, std::string_view reason);

// Why a log is incomplete when a stop request cut its writes short, as in
// "pipmark: cannot finish log file "PATH": REASON".
std::string stoppedReason();

// Why pipmark ended without waiting longer for the command, as in
// "pipmark: cannot wait for command "NAME": REASON".
std::string stillRunningReason();
// The same on POSIX, where the command's process group is ended: `names`
// lists what still ran ("tool.sh 4242, sleep 4243"), empty when the system
// does not tell.
std::string groupStillRunningReason(const std::string& names);

// The same on Windows, where the command's job object is ended: `names`
// lists what still ran ("cmd.exe 1204, tool.exe 1240").
std::string jobStillRunningReason(const std::string& names);

// Why a script whose #! line names a missing interpreter cannot be run.
std::string missingInterpreterReason();

// A system text with its inserts (%1, as in "%1 is not a valid Win32
// application.") said as "the file".
std::string withoutInserts(std::string text);

// Why a batch file's argument is refused, after "argument N".
std::string refusedArgumentReason();

// Reports warningText (without a path) on standard error.
void warn(System& system, std::string_view verb, std::string_view what, std::string_view reason);

}  // namespace pipmark
