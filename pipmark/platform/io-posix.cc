#include "platform/io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace pipmark::io {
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

}  // namespace

void prepare() {
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    stop.sa_flags = SA_RESTART;
    sigemptyset(&stop.sa_mask);
    sigaddset(&stop.sa_mask, SIGTERM);
    sigaddset(&stop.sa_mask, SIGHUP);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);
    stopSignals = stop.sa_mask;
}

long readInput(char* buffer, std::size_t capacity, std::string& error) {
    // A stop request may end the process while it waits for input, but not
    // once read() has taken bytes from the pipe and they are not in the log
    // yet: the stop signals stay blocked from here until logCaughtUp, and
    // ppoll lets them in only while nothing has been taken. When nothing was
    // taken, one that came meanwhile is let in before returning.
    sigset_t waiting;
    sigprocmask(SIG_BLOCK, &stopSignals, &waiting);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGHUP);
    for (;;) {
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        if (ppoll(&ready, 1, nullptr, &waiting) < 0 && errno == EINTR) continue;
        const ssize_t n = read(STDIN_FILENO, buffer, capacity);
        if (n > 0) return n;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;  // left non-blocking by someone else: ppoll waits
        if (n < 0) error = std::strerror(errno);
        sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
        return n < 0 ? -1 : 0;
    }
}

bool writeConsole(const char* data, std::size_t size) { return writeAll(STDOUT_FILENO, data, size); }

bool createLog(const std::string& path, std::string& reason) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        // A closed standard stream handed us its number: keep the log apart from
        // it, or the console text would land in the log.
        const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        fd = high;
    }
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    logFd = fd;
    logUsable = 1;
    return true;
}

bool writeLog(const char* data, std::size_t size, std::string& reason) {
    if (!logUsable) return false;
    if (writeAll(logFd, data, size)) return true;
    reason = std::strerror(errno);
    logUsable = 0;
    return false;
}

bool closeLog(std::string& reason) {
    logBehind();  // a stop request from here on must not touch the file
    const int fd = logFd;
    logFd = -1;
    logUsable = 0;
    if (fd < 0) return true;
    if (close(fd) == 0) return true;
    reason = std::strerror(errno);
    return false;
}

void logBehind() { logCurrent = 0; }

void logCaughtUp(bool open) {
    lineOpen = open;
    logCurrent = 1;
    if (pendingStop) endOnSignal(pendingStop);
    sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);  // a stop request held back by readInput ends the process here
}

}  // namespace pipmark::io
