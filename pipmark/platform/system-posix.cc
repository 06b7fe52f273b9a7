#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/read_loop.h"
#include "platform/system.h"

namespace pipmark {
namespace {

// Shared with the signal handler, so plain sig_atomic_t flags.
volatile std::sig_atomic_t logFd = -1;
volatile std::sig_atomic_t logUsable = 0;
volatile std::sig_atomic_t logCurrent = 1;
volatile std::sig_atomic_t lineOpen = 0;
volatile std::sig_atomic_t pendingStop = 0;
sigset_t stopSignals;

// Async-signal-safe: finishes the log and ends the process as killed by `sig`.
[[noreturn]] void endOnSignal(int sig) {
    if (logFd >= 0) {
        if (logUsable && lineOpen) {
            [[maybe_unused]] ssize_t ignored = write(logFd, "\n", 1);
        }
        close(logFd);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void onStopSignal(int sig) {
    if (logCurrent) endOnSignal(sig);
    pendingStop = sig;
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
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        if (ppoll(&ready, 1, nullptr, &waiting_) < 0 && errno == EINTR) return {false, 0, posixerror::kEINTR};
        const ssize_t n = ::read(STDIN_FILENO, buffer, capacity);
        if (n >= 0) return {true, static_cast<std::size_t>(n), 0};
        return {false, 0, lastError()};
    }

private:
    sigset_t waiting_;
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
// what the first one writes. fcntl rather than flock: it is POSIX, and NFS
// honours it between machines (flock is local-only on NFS on some systems).
// Its pitfall, that closing any descriptor of the file drops the lock, does
// not arise: the process opens the log once. A device or FIFO is neither
// locked nor emptied, as O_TRUNC would have left it. Where the file system
// keeps no locks (NFS without its lock daemon), the log is written unlocked:
// the log matters more than the lock.
bool takeLog(int fd, std::string& reason) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return true;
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

class PosixSystem : public System {
public:
    std::vector<SetupFailure> prepare() override {
        enlargeInputPipe();
        std::vector<SetupFailure> failures;
        // Without these, Ctrl+C or a broken console would end the process with the log cut short.
        if (std::signal(SIGINT, SIG_IGN) == SIG_ERR)
            failures.push_back({"ignore", "SIGINT", systemErrorText(static_cast<unsigned long>(errno))});
        if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
            failures.push_back({"ignore", "SIGPIPE", systemErrorText(static_cast<unsigned long>(errno))});
        struct sigaction stop {};
        stop.sa_handler = onStopSignal;
        stop.sa_flags = SA_RESTART;
        sigemptyset(&stop.sa_mask);
        sigaddset(&stop.sa_mask, SIGTERM);
        sigaddset(&stop.sa_mask, SIGHUP);
        for (const int sig : {SIGTERM, SIGHUP}) {
            if (sigaction(sig, &stop, nullptr) != 0) {
                failures.push_back({"catch", sig == SIGTERM ? "SIGTERM" : "SIGHUP",
                                    systemErrorText(static_cast<unsigned long>(errno))});
            }
        }
        stopSignals = stop.sa_mask;
        return failures;
    }

    long readInput(char* buffer, std::size_t capacity, std::string& error) override {
        sigset_t waiting;
        sigprocmask(SIG_BLOCK, &stopSignals, &waiting);
        sigdelset(&waiting, SIGTERM);
        sigdelset(&waiting, SIGHUP);
        StandardInput input(waiting);
        unsigned long code = 0;
        const long n = readLoop(input, Platform::Posix, InputKind::Pipe, buffer, capacity, code);
        if (n > 0) return n;
        if (n < 0) error = systemErrorText(code);
        // Nothing taken: a stop request that came meanwhile is let in before returning.
        sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
        return n;
    }

    bool writeConsole(const char* data, std::size_t size) override { return writeAll(STDOUT_FILENO, data, size); }

    void writeError(std::string_view text) override { writeAll(STDERR_FILENO, text.data(), text.size()); }

    // One terminal: both are terminals with the same device number.
    bool sharesTerminal() override {
        struct stat out {};
        struct stat err {};
        return isatty(STDOUT_FILENO) != 0 && isatty(STDERR_FILENO) != 0 && fstat(STDOUT_FILENO, &out) == 0 &&
               fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
    }

    bool createLog(const std::string& path, std::string& reason) override {
        // Not O_TRUNC: the file is emptied only once it is ours (takeLog).
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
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
        if (!takeLog(fd, reason)) {
            close(fd);
            return false;
        }
        logFd = fd;
        logUsable = 1;
        return true;
    }

    bool writeLog(const char* data, std::size_t size, std::string& reason) override {
        if (!logUsable) return false;
        if (writeAll(logFd, data, size)) return true;
        reason = systemErrorText(static_cast<unsigned long>(errno));
        logUsable = 0;
        return false;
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
        if (pendingStop) endOnSignal(pendingStop);
        // A stop request held back by readInput ends the process here.
        sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
    }

    void logClosed() override { logCaughtUp(false); }
};

}  // namespace

System& realSystem() {
    static PosixSystem system;
    return system;
}

std::string systemErrorText(unsigned long code) { return std::strerror(static_cast<int>(code)); }

}  // namespace pipmark
