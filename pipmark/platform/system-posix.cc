#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "platform/command_line.h"
#include "platform/read_loop.h"
#include "platform/system.h"
#include "platform/write_loop.h"

namespace pipmark {
namespace {

// Shared with the signal handler, so plain sig_atomic_t flags.
volatile std::sig_atomic_t logFd = -1;
volatile std::sig_atomic_t logUsable = 0;
volatile std::sig_atomic_t logCurrent = 1;
volatile std::sig_atomic_t lineOpen = 0;
volatile std::sig_atomic_t pendingStop = 0;
// When the stop request came (CLOCK_MONOTONIC), set before pendingStop.
volatile std::sig_atomic_t stopSeconds = 0;
volatile std::sig_atomic_t stopNanoseconds = 0;
// For a message the handler writes: standard error shows on the display's
// terminal, and the display left the cursor after a dot or a heading.
volatile std::sig_atomic_t sharedTerminal = 0;
volatile std::sig_atomic_t displayMidLine = 0;
// "pipmark: cannot finish log file ...", made before logFd is set.
std::string stoppedMessage;
// A log failure's message not said yet (System::owe), set once made.
std::string owedMessage;
volatile std::sig_atomic_t messageOwed = 0;
sigset_t stopSignals;
// Run mode: the command's process until it is waited for (a stop request is
// passed on to its process group, whose ID is the same), the group's ID
// from then on, and the pipe that its output comes through.
volatile std::sig_atomic_t commandPid = 0;
pid_t commandGroup = 0;
int inputFd = STDIN_FILENO;
std::string commandName;
// The signal that ended the command, 0 when it exited.
int commandSignal = 0;
// What pipmark was started with, for the command: the signal mask, and
// which of the signals that pipmark sets for itself were ignored.
sigset_t startMask;
constexpr int kOwnSignals[] = {SIGINT, SIGPIPE, SIGXFSZ, SIGALRM, SIGTERM, SIGHUP};
// The stop requests: SIGTERM and SIGHUP, and in the run mode SIGINT too.
constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};
bool ignoredAtStartOf[sizeof kOwnSignals / sizeof kOwnSignals[0]] = {};

// The first stop request starts the time the log has to catch up, and the
// last resort: SIGALRM, left at its default action, ends the process
// whatever it waits in (even a message to a stalled standard error).
void noteStop(int sig) {
    if (pendingStop) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    stopSeconds = static_cast<std::sig_atomic_t>(now.tv_sec);
    stopNanoseconds = static_cast<std::sig_atomic_t>(now.tv_nsec);
    pendingStop = sig;
    alarm(kStopEndSeconds);
}

// Milliseconds left for the log to catch up after a stop request: -1 without
// one, 0 once overdue. Async-signal-safe.
int stopMillisecondsLeft() {
    if (!pendingStop) return -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left = (static_cast<long long>(stopSeconds) + kStopWaitSeconds - now.tv_sec) * 1000 +
                           (static_cast<long long>(stopNanoseconds) - now.tv_nsec) / 1000000;
    return left > 0 ? static_cast<int>(left) : 0;
}

// Run mode: milliseconds left of the command's time to end after a stop
// request (kCommandStopWaitMs): -1 without one, 0 once it has passed.
int commandWaitLeft() {
    const int left = stopMillisecondsLeft();
    if (left < 0) return -1;
    const int waited = kStopWaitSeconds * 1000 - left;
    return waited >= kCommandStopWaitMs ? 0 : kCommandStopWaitMs - waited;
}

// `mask` without the stop signals: the mask of a wait that lets them in.
sigset_t lettingStopsIn(sigset_t mask) {
    for (const int sig : kStopSignals)
        sigdelset(&mask, sig);
    return mask;
}

// Async-signal-safe: a message on standard error, on a line of its own.
// Should standard error be stalled, the last resort's alarm ends the wait.
void sayOnTheWayOut(const std::string& message) {
    if (sharedTerminal && displayMidLine) {
        [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, "\n", 1);
        displayMidLine = 0;
    }
    [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, message.data(), message.size());
}

// Async-signal-safe: the log did not take the writes in time.
[[noreturn]] void endIncomplete() {
    sayOnTheWayOut(stoppedMessage);
    _exit(1);
}

// Async-signal-safe: the LF of an unfinished last line, waiting for a full
// FIFO or pipe no longer than the stop request allows. A log that fails
// otherwise is left as it is, as after any failed write.
bool finishLine(int fd) {
    for (;;) {
        if (write(fd, "\n", 1) >= 0 || (errno != EINTR && errno != EAGAIN)) return true;
        if (errno == EAGAIN) {
            const int left = stopMillisecondsLeft();
            if (left == 0) return false;
            pollfd writable{fd, POLLOUT, 0};
            poll(&writable, 1, left);
        }
    }
}

// Async-signal-safe: `sig` raised with its default action (and unblocked),
// so that the process ends as killed by it.
void raiseByDefault(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

// Async-signal-safe: finishes the log and ends the process as killed by `sig`.
[[noreturn]] void endOnSignal(int sig) {
    noteStop(sig);
    if (logFd >= 0) {
        if (logUsable && lineOpen && !finishLine(logFd)) endIncomplete();
        close(logFd);
    }
    // A failure of the log that the run has not said yet (it came while the
    // stop request waited for the log) is still said.
    if (messageOwed) {
        messageOwed = 0;
        sayOnTheWayOut(owedMessage);
    }
    raiseByDefault(sig);
    _exit(128 + sig);
}

// The names and process IDs of the running processes of group `group`
// ("tool.sh 4242, sleep 4243"), as Linux's /proc tells them: not those
// ended and not reaped yet (zombies, which a container's first process may
// never reap). nullopt where there is no /proc.
std::optional<std::string> groupMembers(pid_t group) {
    std::string names;
    DIR* const processes = opendir("/proc");
    if (processes == nullptr) return std::nullopt;
    // Not readdir_r (deprecated): one thread reads the folder.
    while (const dirent* entry = readdir(processes)) {  // cppcheck-suppress readdirCalled
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const int fd = open((std::string("/proc/") + entry->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char line[512];
        const ssize_t got = ::read(fd, line, sizeof line - 1);
        close(fd);
        if (got <= 0) continue;
        // "PID (NAME) STATE PPID PGRP ...": NAME may hold blanks and parentheses.
        const std::string_view text{line, static_cast<std::size_t>(got)};
        const std::size_t nameStart = text.find('(');
        const std::size_t nameEnd = text.rfind(')');
        if (nameStart == std::string_view::npos || nameEnd == std::string_view::npos || nameEnd < nameStart) continue;
        const std::string rest(text.substr(nameEnd + 1));
        const char* field = rest.c_str();
        while (*field == ' ')
            ++field;
        const char state = *field;
        if (state == '\0' || state == 'Z') continue;
        char* end = nullptr;
        [[maybe_unused]] const long parent = std::strtol(field + 1, &end, 10);
        const long pgrp = std::strtol(end, &end, 10);
        if (pgrp != group) continue;
        if (!names.empty()) names += ", ";
        names.append(text.substr(nameStart + 1, nameEnd - nameStart - 1)).append(" ").append(entry->d_name);
    }
    closedir(processes);
    return names;
}

// Whether nothing of the command's process group runs: by /proc's names
// where there is one (members), by kill's answer where there is none.
bool groupGone(const std::optional<std::string>& members) {
    return members ? members->empty() : kill(-commandGroup, 0) != 0;
}

// Run mode: names and kills what still runs of the command's process group
// (where the system does not tell, says so when the group is not empty).
void endGroup() {
    const std::optional<std::string> names = groupMembers(commandGroup);
    if (groupGone(names)) return;
    kill(-commandGroup, SIGKILL);
    sayOnTheWayOut(warningText("wait for", "command", commandName, groupStillRunningReason(names.value_or(""))));
}

// Run mode: the command's process group still runs kCommandStopWaitMs after
// a stop request (the command, or what it started). What still runs is
// named and killed (SIGKILL to the group), and pipmark ends as stopped.
// Called outside the signal handler only.
[[noreturn]] void endUnanswered() {
    endGroup();
    endOnSignal(pendingStop);
}

void onStopSignal(int sig) {
    const int saved = errno;
    if (commandPid > 0) {
        // Run mode: the request is passed on to the command's process group,
        // so that a kill of pipmark alone leaves nothing of the command
        // running unseen, and pipmark reads on to the end of the command's
        // output (bounded by commandWaitLeft).
        // Should the group be missing after all (setpgid refused), the command alone.
        if (kill(-static_cast<pid_t>(commandPid), sig) != 0) kill(static_cast<pid_t>(commandPid), sig);
        noteStop(sig);
        errno = saved;
        return;
    }
    // Run mode, the command waited for after a stop request: a request that
    // comes again (Ctrl+C from the terminal and once more from a wrapper such
    // as timeout --foreground) is the same stop, and the run ends with the
    // command's status, as said to the first.
    if (commandGroup > 0 && pendingStop) {
        errno = saved;
        return;
    }
    if (logCurrent) endOnSignal(sig);
    noteStop(sig);
    errno = saved;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

unsigned long lastError() {
    if (errno == EINTR) return posixerror::kEINTR;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return posixerror::kEAGAIN;
    return static_cast<unsigned long>(errno);
}

// read(2) on standard input. A stop request may end the process while it
// waits for input, but not once read() has taken bytes from the pipe and they
// are not in the log yet: the stop signals stay blocked from here until
// logCaughtUp, and ppoll lets them in only while nothing has been taken.
class StandardInput : public RawInput {
public:
    explicit StandardInput(const sigset_t& waiting) : waiting_(waiting) {}
    RawRead read(char* buffer, std::size_t capacity) override {
        pollfd ready{inputFd, POLLIN, 0};
        // Run mode after a stop request: the command's output may take until
        // its time is up. commandPid cannot change while this thread reads.
        const int left = commandPid > 0 ? commandWaitLeft() : -1;
        if (left == 0) endUnanswered();
        const timespec timeout{left / 1000, static_cast<long>(left % 1000) * 1000000};
        const int ready_count = ppoll(&ready, 1, left < 0 ? nullptr : &timeout, &waiting_);
        if ((ready_count < 0 && errno == EINTR) || ready_count == 0) return {false, 0, posixerror::kEINTR};
        const ssize_t n = ::read(inputFd, buffer, capacity);
        if (n >= 0) return {true, static_cast<std::size_t>(n), 0};
        return {false, 0, lastError()};
    }

private:
    sigset_t waiting_;
};

// write(2) on the log. A FIFO, pipe or device as the log is non-blocking: a
// write it cannot take waits in ppoll, which lets a stop request in and ends
// the wait once the request is overdue. Stop requests stay blocked outside
// that wait while read bytes are not in the log yet.
class LogOutput : public RawOutput {
public:
    RawWrite write(const char* data, std::size_t size) override {
        const ssize_t n = ::write(logFd, data, size);
        if (n >= 0) return {true, static_cast<std::size_t>(n), 0};
        return {false, 0, lastError()};
    }
    void waitWritable() override {
        sigset_t held;
        sigprocmask(SIG_BLOCK, &stopSignals, &held);
        // With the stop signals blocked, none slips in between the deadline's reading and the wait.
        const int left = stopMillisecondsLeft();
        if (left != 0) {
            const sigset_t waiting = lettingStopsIn(held);
            pollfd writable{logFd, POLLOUT, 0};
            const timespec timeout{left / 1000, static_cast<long>(left % 1000) * 1000000};
            ppoll(&writable, 1, left < 0 ? nullptr : &timeout, &waiting);
        }
        sigprocmask(SIG_SETMASK, &held, nullptr);
    }
    bool stopOverdue() override { return stopMillisecondsLeft() == 0; }
};

// A pipe holds 64 KiB by default, so a read takes at most that much and the
// filter makes several system calls per 64 KiB. A larger pipe lets a fast
// upstream queue more between two reads. An optimisation only: where the
// system refuses (a file, a terminal, a user's pipe quota), nothing changes.
constexpr int kInputPipeSize = 1024 * 1024;

void enlargeInputPipe() {
#ifdef F_SETPIPE_SZ
    const int current = fcntl(STDIN_FILENO, F_GETPIPE_SZ);
    if (current > 0 && current < kInputPipeSize) fcntl(STDIN_FILENO, F_SETPIPE_SZ, kInputPipeSize);
#endif
}

// Makes the open log file this process's alone, then empties it. A regular
// file is locked first (an exclusive, non-blocking write lock on the whole
// file), so that a second pipmark on the same log gives up without emptying
// what the first one writes. fcntl rather than flock: it is POSIX, needs no
// more than write access, and NFS honours it between machines (flock is
// local-only on NFS on some systems). Its pitfall, that closing any
// descriptor of the file drops the lock, does not arise: the process opens
// the log once. A device or FIFO is neither locked nor emptied, as O_TRUNC
// would have left it, but made non-blocking (this open file description
// only, no one else's), so that a reader that stops reading cannot hold up a
// stop request. Where the file system keeps no locks (NFS without its lock
// daemon), the log is written unlocked: the log matters more than the lock.
bool takeLog(int fd, std::string& reason) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return true;
    if (!S_ISREG(info.st_mode)) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        return true;
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &whole) != 0 && (errno == EACCES || errno == EAGAIN)) {
        reason = "the file is in use by another process";
        return false;
    }
    if (ftruncate(fd, 0) != 0) {
        reason = systemErrorText(static_cast<unsigned long>(errno));
        return false;
    }
    return true;
}

// True when `sig` was ignored by whoever started the process (nohup, env
// --ignore-signal): a stop request so refused is not ours to take back.
bool ignoredAtStart(int sig) {
    struct sigaction current {};
    return sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The standard stream whose regular file `fd` is too, or nullptr. Emptying
// and writing such a log would mangle that stream's text (`pipmark
// /dev/stdout > run.txt` opens run.txt a second time) or, for standard
// input, lose it before it is read. Pipes, FIFOs, terminals and devices are
// no files of that kind: the same pipe as both is fine.
const char* standardStreamOfFile(int fd) {
    struct stat log {};
    if (fstat(fd, &log) != 0 || !S_ISREG(log.st_mode)) return nullptr;
    constexpr std::pair<int, const char*> streams[] = {
        {STDIN_FILENO, "standard input"}, {STDOUT_FILENO, "standard output"}, {STDERR_FILENO, "standard error"}};
    for (const auto& [stream, name] : streams) {
        struct stat other {};
        if (fstat(stream, &other) == 0 && S_ISREG(other.st_mode) && other.st_dev == log.st_dev &&
            other.st_ino == log.st_ino) {
            return name;
        }
    }
    return nullptr;
}

class PosixSystem : public System {
public:
    std::vector<SetupFailure> prepare() override {
        enlargeInputPipe();
        sigprocmask(SIG_SETMASK, nullptr, &startMask);
        for (std::size_t i = 0; i < std::size(kOwnSignals); ++i)
            ignoredAtStartOf[i] = ignoredAtStart(kOwnSignals[i]);
        std::vector<SetupFailure> failures;
        // Without these, Ctrl+C or a broken console would end the process with
        // the log cut short; without SIGXFSZ ignored, a file-size limit
        // (ulimit -f) would: its write fails with EFBIG instead, like any
        // failing write.
        if (std::signal(SIGINT, SIG_IGN) == SIG_ERR)
            failures.push_back({"ignore", "SIGINT", systemErrorText(static_cast<unsigned long>(errno))});
        if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
            failures.push_back({"ignore", "SIGPIPE", systemErrorText(static_cast<unsigned long>(errno))});
        if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
            failures.push_back({"ignore", "SIGXFSZ", systemErrorText(static_cast<unsigned long>(errno))});
        // The last resort after a stop request (noteStop) needs SIGALRM's
        // default action, and SIGALRM not blocked by whoever started us; an
        // alarm that they left pending, or a SIGALRM left waiting behind
        // their mask (discarded by ignoring it), would end the run with it.
        alarm(0);
        if (std::signal(SIGALRM, SIG_IGN) == SIG_ERR || std::signal(SIGALRM, SIG_DFL) == SIG_ERR)
            failures.push_back({"reset", "SIGALRM", systemErrorText(static_cast<unsigned long>(errno))});
        sigset_t alarmSignal;
        sigemptyset(&alarmSignal);
        sigaddset(&alarmSignal, SIGALRM);
        sigprocmask(SIG_UNBLOCK, &alarmSignal, nullptr);
        struct sigaction stop {};
        stop.sa_handler = onStopSignal;
        stop.sa_flags = SA_RESTART;
        sigemptyset(&stop.sa_mask);
        for (const int sig : kStopSignals)
            sigaddset(&stop.sa_mask, sig);
        for (const int sig : {SIGTERM, SIGHUP}) {
            if (ignoredAtStart(sig)) continue;
            if (sigaction(sig, &stop, nullptr) != 0) {
                failures.push_back({"catch", sig == SIGTERM ? "SIGTERM" : "SIGHUP",
                                    systemErrorText(static_cast<unsigned long>(errno))});
            }
        }
        stopSignals = stop.sa_mask;
        return failures;
    }

    long readInput(char* buffer, std::size_t capacity, std::string& error) override {
        sigset_t held;
        sigprocmask(SIG_BLOCK, &stopSignals, &held);
        StandardInput input(lettingStopsIn(held));
        unsigned long code = 0;
        const long n = readLoop(input, Platform::Posix, InputKind::Pipe, buffer, capacity, code);
        if (n > 0) return n;
        if (n < 0) error = systemErrorText(code);
        // Nothing taken: a stop request that came meanwhile is let in before returning.
        sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
        return n;
    }

    bool writeConsole(const char* data, std::size_t size) override {
        if (size > 0) displayMidLine = data[size - 1] != '\n';
        return writeAll(STDOUT_FILENO, data, size);
    }

    void writeError(std::string_view text) override {
        displayMidLine = 0;
        writeAll(STDERR_FILENO, text.data(), text.size());
    }

    // One terminal: both are terminals with the same device number.
    bool sharesTerminal() override {
        struct stat out {};
        struct stat err {};
        sharedTerminal = isatty(STDOUT_FILENO) != 0 && isatty(STDERR_FILENO) != 0 && fstat(STDOUT_FILENO, &out) == 0 &&
                         fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
        return sharedTerminal != 0;
    }

    bool createLog(const std::string& path, std::string& reason) override {
        // Write access only: a reader's end of a FIFO or pipe held by the
        // log itself would keep its writes from ever failing (EPIPE) when the
        // real reader has gone, and a write-only file (0200) would be refused.
        // Not O_TRUNC: the file is emptied only once it is ours (takeLog).
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0 && fd <= STDERR_FILENO) {
            // A closed standard stream handed us its number: keep the log apart
            // from it, or the console text would land in the log.
            const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            close(fd);
            fd = high;
        }
        if (fd < 0) {
            reason = systemErrorText(static_cast<unsigned long>(errno));
            return false;
        }
        if (const char* stream = standardStreamOfFile(fd)) {
            close(fd);
            reason = std::string("the file is also ") + stream;
            return false;
        }
        if (!takeLog(fd, reason)) {
            close(fd);
            return false;
        }
        stoppedMessage = warningText("finish", "log file", path, stoppedReason());
        logFd = fd;
        logUsable = 1;
        return true;
    }

    LogWrite writeLog(const char* data, std::size_t size, std::string& reason) override {
        if (!logUsable) return LogWrite::Failed;
        LogOutput output;
        unsigned long code = 0;
        const LogWrite result = writeLoop(output, Platform::Posix, data, size, code);
        if (result == LogWrite::Failed) {
            reason = systemErrorText(code);
            logUsable = 0;
        }
        return result;
    }

    bool closeLog(std::string& reason) override {
        logBehind();  // a stop request from here on must not touch the file
        const int fd = logFd;
        logFd = -1;
        logUsable = 0;
        if (fd < 0) return true;
        if (close(fd) == 0) return true;
        reason = systemErrorText(static_cast<unsigned long>(errno));
        return false;
    }

    void logBehind() override { logCurrent = 0; }

    void logCaughtUp(bool open) override {
        lineOpen = open;
        logCurrent = 1;
        // In the run mode the command's output is read on after a stop request.
        if (pendingStop && commandPid == 0) endOnSignal(pendingStop);
        // A stop request held back by readInput ends the process here.
        sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
    }

    void logClosed() override { logCaughtUp(false); }

    void owe(const std::string& message) override {
        messageOwed = 0;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        owedMessage = message;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        messageOwed = 1;
    }

    // A stop request that takes the message ends the process: it never
    // returns here. One that comes after the flag is cleared leaves it to us.
    bool takeOwed() override {
        const bool owed = messageOwed != 0;
        messageOwed = 0;
        return owed;
    }

    CommandStart startCommand(const std::vector<std::string>& command) override {
        commandName = command.front();
        const char* path = std::getenv("PATH");
        const std::vector<std::string> candidates =
            commandCandidates(Platform::Posix, command.front(), path ? std::optional<std::string>(path) : std::nullopt);
        if (candidates.empty()) return {false, kStatusNotFound, "find", systemErrorText(ENOENT)};
        int output[2];
        int report[2];
        if (!openPipe(output))
            return {false, kStatusOwnFailure, "start", systemErrorText(static_cast<unsigned long>(errno))};
        if (!openPipe(report)) {
            const int error = errno;
            close(output[0]);
            close(output[1]);
            return {false, kStatusOwnFailure, "start", systemErrorText(static_cast<unsigned long>(error))};
        }
        std::vector<char*> argv;
        argv.reserve(command.size() + 1);
        for (const std::string& word : command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        // Run mode: SIGINT sent to pipmark alone (the command's group is not
        // the terminal's) is a stop request too, passed on to the command.
        // Left ignored when whoever started us ignored it (a background job).
        static_assert(kOwnSignals[0] == SIGINT);
        const bool catchesInterrupt = !ignoredAtStartOf[0];
        if (catchesInterrupt) {
            struct sigaction stop {};
            stop.sa_handler = onStopSignal;
            stop.sa_flags = SA_RESTART;
            stop.sa_mask = stopSignals;
            sigaction(SIGINT, &stop, nullptr);
        }
        // A SIGCHLD ignored (or SA_NOCLDWAIT) by whoever started us would
        // have the system discard the command's status: waitpid would fail
        // with ECHILD (said then, status 125). The default, for pipmark and
        // so for the command and what it starts.
        struct sigaction childDefault {};
        childDefault.sa_handler = SIG_DFL;
        sigemptyset(&childDefault.sa_mask);
        sigaction(SIGCHLD, &childDefault, nullptr);
        const bool searched = command.front().find('/') == std::string::npos;
        // No signal handler of pipmark's may run in the child before exec.
        sigset_t all;
        sigset_t held;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &held);
        const pid_t pid = fork();
        if (pid == 0) execCommand(candidates, searched, argv.data(), output[1], report[1]);
        const int forkError = errno;
        if (pid > 0) {
            // Also here, so that the group exists before a stop request is
            // passed on to it (the child may not have run yet).
            setpgid(pid, pid);
            commandPid = pid;
            commandGroup = pid;
        }
        sigprocmask(SIG_SETMASK, &held, nullptr);
        // The command holds the write end now: the pipe ends when it (and
        // whatever it leaves running with its output) has closed it.
        close(output[1]);
        close(report[1]);
        if (pid < 0) {
            close(output[0]);
            close(report[0]);
            return {false, kStatusOwnFailure, "start", systemErrorText(static_cast<unsigned long>(forkError))};
        }
        int execError[2] = {0, 0};  // errno, and whether the file exists
        ssize_t got = 0;
        do {
            got = ::read(report[0], execError, sizeof execError);
        } while (got < 0 && errno == EINTR);
        close(report[0]);
        if (got != static_cast<ssize_t>(sizeof execError)) {
            inputFd = output[0];
#ifdef F_SETPIPE_SZ
            fcntl(inputFd, F_SETPIPE_SZ, kInputPipeSize);
#endif
            return {true, 0, {}, {}};
        }
        // exec failed: the child has ended without running anything.
        reap(pid);
        close(output[0]);
        return execFailure(execError[0], execError[1] != 0);
    }

    std::optional<int> waitCommand() override {
        // A command still writing (after a failed read) gets EPIPE instead of
        // waiting for a reader that is gone.
        if (inputFd != STDIN_FILENO) close(inputFd);
        inputFd = STDIN_FILENO;
        const auto pid = static_cast<pid_t>(commandPid);
        for (;;) {
            // No stop request in between: it must not be passed on to a
            // process ID that the system may give to another process.
            sigset_t held;
            sigprocmask(SIG_BLOCK, &stopSignals, &held);
            int status = 0;
            const pid_t ended = waitpid(pid, &status, WNOHANG);
            if (ended == pid || (ended < 0 && errno != EINTR)) {
                const int error = errno;
                commandPid = 0;
                sigprocmask(SIG_SETMASK, &held, nullptr);
                if (ended < 0) {
                    writeError(warningText("wait for", "command", commandName,
                                           systemErrorText(static_cast<unsigned long>(error))));
                    return kStatusOwnFailure;
                }
                waitForGroup();
                commandSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
            }
            const int left = commandWaitLeft();
            if (left == 0) {
                sigprocmask(SIG_SETMASK, &held, nullptr);
                return std::nullopt;
            }
            // A short nap that lets stop requests in.
            const sigset_t waiting = lettingStopsIn(held);
            const int nap = left < 0 || left > 10 ? 10 : left;
            const timespec timeout{0, static_cast<long>(nap) * 1000000};
            ppoll(nullptr, 0, &timeout, &waiting);
            sigprocmask(SIG_SETMASK, &held, nullptr);
        }
    }

    int endStopped() override { endUnanswered(); }

    void endCommand() override {
        if (commandGroup > 0) endGroup();
    }

    // A calling shell learns of the interrupt only from a program killed by
    // it: bash goes on with a script after a child that exited 130.
    int endInterrupted(int status) override {
        if (commandSignal != SIGINT && commandSignal != SIGTERM && commandSignal != SIGHUP) return status;
        raiseByDefault(commandSignal);
        return status;
    }

private:
    // A pipe whose ends are closed at exec and are none of descriptors 0 to
    // 2 (a closed standard stream would hand its number out).
    static bool openPipe(int (&ends)[2]) {
        if (pipe2(ends, O_CLOEXEC) != 0) return false;
        for (int& end : ends) {
            if (end > STDERR_FILENO) continue;
            const int high = fcntl(end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            close(end);
            end = high;
        }
        if (ends[0] >= 0 && ends[1] >= 0) return true;
        const int error = errno;
        for (const int end : ends) {
            if (end >= 0) close(end);
        }
        errno = error;
        return false;
    }

    // After a stop request the command's whole group is to end, within the
    // same bound as the command: what still runs then (having closed its
    // output, or never held it) is ended by endUnanswered.
    static void waitForGroup() {
        if (!pendingStop) return;
        for (;;) {
            if (groupGone(groupMembers(commandGroup))) return;
            if (commandWaitLeft() == 0) endUnanswered();
            const timespec nap{0, 10L * 1000000};
            nanosleep(&nap, nullptr);
        }
    }

    static void reap(pid_t pid) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        commandPid = 0;
    }

    // In the child, before exec (async-signal-safe calls only): the
    // command's standard output and error on the pipe, the signal
    // dispositions and mask that pipmark was started with, then each
    // candidate as execvp tries them, without its fallback to /bin/sh for a
    // file that is no program. A failed exec's errno goes to the parent.
    [[noreturn]] static void execCommand(const std::vector<std::string>& candidates, bool searched, char* const* argv,
                                         int output, int report) {
        // A process group of its own: a stop request reaches all of it, also
        // what the command leaves running with its output.
        setpgid(0, 0);
        for (std::size_t i = 0; i < std::size(kOwnSignals); ++i) {
            struct sigaction start {};
            start.sa_handler = ignoredAtStartOf[i] ? SIG_IGN : SIG_DFL;
            sigemptyset(&start.sa_mask);
            sigaction(kOwnSignals[i], &start, nullptr);
        }
        if (dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0) failExec(report, errno);
        sigprocmask(SIG_SETMASK, &startMask, nullptr);
        int error = ENOENT;
        bool denied = false;
        bool exists = false;
        for (const std::string& candidate : candidates) {
            execv(candidate.c_str(), argv);
            error = errno;
            // ENOENT of a file that exists: the interpreter of its #! line is missing.
            exists = error == ENOENT && access(candidate.c_str(), F_OK) == 0;
            if (exists) break;
            // A PATH entry that is no folder holds no command.
            if (error == ENOTDIR && searched) error = ENOENT;
            if (error == EACCES) {
                denied = true;
            } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV &&
                       error != ETIMEDOUT) {
                break;
            }
        }
        if (denied && !exists && (error == ENOENT || error == ENOTDIR)) error = EACCES;
        failExec(report, error, exists);
    }

    [[noreturn]] static void failExec(int report, int error, bool exists = false) {
        const int message[2] = {error, exists ? 1 : 0};
        [[maybe_unused]] const ssize_t ignored = ::write(report, message, sizeof message);
        _exit(kStatusNotFound);
    }

    // The status and message of a failed exec, as env and timeout give the
    // status: 127 when the file or its #! line's interpreter is missing,
    // 126 when it cannot be run (no program, no permission, a path through
    // a file that is no folder).
    static CommandStart execFailure(int error, bool fileExists) {
        if (fileExists) return {false, kStatusNotFound, "run", missingInterpreterReason()};
        if (error == ENOENT) return {false, kStatusNotFound, "find", systemErrorText(ENOENT)};
        return {false, kStatusCannotRun, "run", systemErrorText(static_cast<unsigned long>(error))};
    }
};

}  // namespace

System& realSystem() {
    static PosixSystem system;
    return system;
}

std::string systemErrorText(unsigned long code) { return std::strerror(static_cast<int>(code)); }

}  // namespace pipmark
