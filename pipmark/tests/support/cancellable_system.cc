#include "cancellable_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "core/tee.h"
#include "platform/read_loop.h"
#include "platform/write_loop.h"

namespace pipmark::testing {
namespace {

// How long a wait of the stand-in may take before the test fails instead of
// hanging: a guard against a fault, never a measure.
constexpr std::chrono::seconds kGuard{20};

}  // namespace

CancellableSystem::CancellableSystem(std::vector<std::string> reads, std::vector<Blocking> blocking)
    : reads_(std::move(reads)), blocking_(std::move(blocking)) {}

void CancellableSystem::runMainThread() {
    try {
        const int exitCode = runMode ? runCommand(*this, "u.log", {"update"}) : runFilter(*this, "u.log");
        Lock lock(mutex_);
        end(lock, static_cast<unsigned long>(exitCode));
    } catch (const ProcessEnded&) {
    }
}

void CancellableSystem::requestStopOnceBlocked() {
    try {
        {
            Lock lock(mutex_);
            const Blocking first = blocking_.front();
            waitUntil(lock, "the main thread to block",
                      [&] { return ended_ || (blocked_ && blockedIn_ == first.operation); });
            throwIfEnded(lock);
            stopRequested_ = true;
            if (logDone_ && !runMode) end(lock, kStoppedStatus);
        }
        carryOutStop(*this);
        ADD_FAILURE() << "the stopping thread did not end the process";
    } catch (const ProcessEnded&) {
    }
}

void CancellableSystem::end(Lock& /*lock*/, unsigned long endStatus) {
    if (!ended_) {
        ended_ = true;
        status = endStatus;
        changed_.notify_all();
    }
    throw ProcessEnded{};
}

void CancellableSystem::throwIfEnded(const Lock& /*lock*/) const {
    if (ended_) throw ProcessEnded{};
}

void CancellableSystem::waitUntil(Lock& lock, const char* what, const std::function<bool()>& ready) {
    if (changed_.wait_for(lock, kGuard, ready)) return;
    ADD_FAILURE() << "gave up waiting for " << what;
    ended_ = true;
    changed_.notify_all();
    throw ProcessEnded{};
}

bool CancellableSystem::maybeBlock(Lock& lock, Operation operation, std::size_t index) {
    const auto match = std::find_if(blocking_.begin(), blocking_.end(),
                                    [&](const Blocking& b) { return b.operation == operation && b.index == index; });
    if (match == blocking_.end()) return false;
    const Block how = match->how;
    blockedWithin_ = how;
    blocked_ = true;
    blockedIn_ = operation;
    cancelled_ = false;
    mainParked_ = true;
    changed_.notify_all();
    waitUntil(lock, "the blocked operation to end",
              [&] { return ended_ || (how == Block::UntilCancelled && cancelled_); });
    blocked_ = false;
    mainParked_ = false;
    throwIfEnded(lock);
    // Cancelled once: the operation, tried again, does not block again.
    blocking_.erase(std::find_if(blocking_.begin(), blocking_.end(),
                                 [&](const Blocking& b) { return b.operation == operation && b.index == index; }));
    return true;
}

// ReadFile's answers, through the real read loop of Windows, which retries a
// cancelled read. Before each read, as StandardInput does: a stop request
// finishes the log and ends the process.
long CancellableSystem::readInput(char* buffer, std::size_t capacity, std::string& error) {
    class Input : public RawInput {
    public:
        explicit Input(CancellableSystem& system) : system_(system) {}
        RawRead read(char* to, std::size_t room) override {
            Lock lock(system_.mutex_);
            system_.throwIfEnded(lock);
            if (system_.stopRequested_ && !system_.runMode) system_.finishAtRead(lock);
            if (system_.maybeBlock(lock, Operation::Read, system_.readsTaken)) {
                return {false, 0, winerror::kOperationAborted};
            }
            if (system_.readsTaken == system_.reads_.size()) return {false, 0, winerror::kBrokenPipe};
            const std::string& answer = system_.reads_[system_.readsTaken++];
            const std::size_t got = std::min(room, answer.size());
            std::copy_n(answer.data(), got, to);
            return {true, got, 0};
        }

    private:
        CancellableSystem& system_;
    };
    Input input(*this);
    unsigned long code = 0;
    const long n = readLoop(input, Platform::Windows, InputKind::Pipe, buffer, capacity, code);
    if (n < 0) error = "error " + std::to_string(code);
    return n;
}

bool CancellableSystem::writeConsole(const char* data, std::size_t size) {
    Lock lock(mutex_);
    throwIfEnded(lock);
    if (maybeBlock(lock, Operation::Console, consoleWrites_++)) return false;
    console.append(data, size);
    return true;
}

void CancellableSystem::writeError(std::string_view text) {
    Lock lock(mutex_);
    throwIfEnded(lock);
    errors.append(text);
}

bool CancellableSystem::createLog(const std::string& /*path*/, std::string& /*reason*/) {
    Lock lock(mutex_);
    takeLogOnMain(lock);
    logOpen_ = logUsable_ = true;
    return true;
}

// WriteFile on the log, through the real write loop of Windows: a cancelled
// write is tried again until the stop request is overdue.
LogWrite CancellableSystem::writeLogLocked(Lock& lock, const char* data, std::size_t size) {
    class Output : public RawOutput {
    public:
        Output(CancellableSystem& system, Lock& lock) : system_(system), lock_(lock) {}
        RawWrite write(const char* bytes, std::size_t count) override {
            system_.throwIfEnded(lock_);
            if (system_.maybeBlock(lock_, Operation::Log, system_.logWrites_)) {
                return {false, 0, winerror::kOperationAborted};
            }
            ++system_.logWrites_;
            system_.log.append(bytes, count);
            return {true, count, 0};
        }
        void waitWritable() override {}
        bool stopOverdue() override {
            if (system_.giveUp_) system_.mainGaveUp_ = true;
            return system_.giveUp_;
        }

    private:
        CancellableSystem& system_;
        Lock& lock_;
    };
    Output output(*this, lock);
    unsigned long code = 0;
    return writeLoop(output, Platform::Windows, data, size, code);
}

LogWrite CancellableSystem::writeLog(const char* data, std::size_t size, std::string& /*reason*/) {
    Lock lock(mutex_);
    throwIfEnded(lock);
    return writeLogLocked(lock, data, size);
}

bool CancellableSystem::closeLog(std::string& /*reason*/) {
    logBehind();
    Lock lock(mutex_);
    logOpen_ = false;
    return true;
}

void CancellableSystem::takeLogOnMain(Lock& lock) {
    if (holder_ == Holder::Main) return;
    mainParked_ = waitingForLog_ = true;
    changed_.notify_all();
    waitUntil(lock, "the log", [&] { return ended_ || holder_ == Holder::None; });
    mainParked_ = waitingForLog_ = false;
    throwIfEnded(lock);
    holder_ = Holder::Main;
}

void CancellableSystem::logBehind() {
    Lock lock(mutex_);
    throwIfEnded(lock);
    takeLogOnMain(lock);
}

void CancellableSystem::logCaughtUp(bool lineOpen) {
    Lock lock(mutex_);
    throwIfEnded(lock);
    takeLogOnMain(lock);
    lineOpen_ = lineOpen;
    holder_ = Holder::None;
    changed_.notify_all();
}

void CancellableSystem::logClosed() {
    logCaughtUp(false);
    Lock lock(mutex_);
    logDone_ = true;
    if (stopRequested_ && !runMode) end(lock, kStoppedStatus);
}

void CancellableSystem::owe(const std::string& message) {
    Lock lock(mutex_);
    owed_ = message;
}

bool CancellableSystem::takeOwed() {
    Lock lock(mutex_);
    const bool wasOwed = !owed_.empty();
    owed_.clear();
    return wasOwed;
}

// As Windows' finishAndExit on the main thread: with the log held, the LF of
// an unfinished line; given up (overdue), the message and status 1.
void CancellableSystem::finishAtRead(Lock& lock) {
    takeLogOnMain(lock);
    if (logOpen_ && logUsable_ && lineOpen_ && writeLogLocked(lock, "\n", 1) == LogWrite::Stopped) {
        errors += warningText("finish", "log file", "u.log", stoppedReason());
        end(lock, 1);
    }
    errors += owed_;
    end(lock, kStoppedStatus);
}

bool CancellableSystem::holdLog() {
    Lock lock(mutex_);
    throwIfEnded(lock);
    if (holder_ != Holder::None) return false;
    holder_ = Holder::Handler;
    return true;
}

void CancellableSystem::releaseLog() {
    Lock lock(mutex_);
    holder_ = Holder::None;
    if (waitingForLog_) mainParked_ = false;  // woken
    changed_.notify_all();
}

void CancellableSystem::cancelIo() {
    Lock lock(mutex_);
    throwIfEnded(lock);
    cancellations.push_back({blocked_, blockedIn_, clockMs_});
    if (blocked_) {
        cancelled_ = true;
        if (blockedWithin_ == Block::UntilCancelled) mainParked_ = false;  // woken
        changed_.notify_all();
    }
}

// Windows finishes on a thread of its own; here the step itself does it.
void CancellableSystem::finishLog() {
    Lock lock(mutex_);
    throwIfEnded(lock);
    if (runMode) errors += warningText("wait for", "command", "update", stillRunningReason());
    if (logOpen_ && logUsable_ && lineOpen_) log += "\n";
    errors += owed_;
    end(lock, kStoppedStatus);
}

// The command's output is the reads; it ends with status 0 after its output.
CommandStart CancellableSystem::startCommand(const std::vector<std::string>& /*command*/) { return {true, 0, {}, {}}; }

std::optional<int> CancellableSystem::waitCommand() { return 0; }

int CancellableSystem::endStopped() {
    Lock lock(mutex_);
    errors += warningText("wait for", "command", "update", stillRunningReason());
    end(lock, kStoppedStatus);
}

void CancellableSystem::giveUpLog() {
    Lock lock(mutex_);
    giveUp_ = true;
    gaveUpAtMs = clockMs_;
}

bool CancellableSystem::mainGaveUp() {
    Lock lock(mutex_);
    return mainGaveUp_;
}

void CancellableSystem::pause() {
    Lock lock(mutex_);
    waitUntil(lock, "the main thread to park", [&] { return ended_ || mainParked_; });
    throwIfEnded(lock);
    clockMs_ += kStopStepMs;
}

long long CancellableSystem::elapsedMs() {
    Lock lock(mutex_);
    return clockMs_;
}

void CancellableSystem::endIncomplete(bool tell) {
    Lock lock(mutex_);
    throwIfEnded(lock);
    if (tell) errors += warningText("finish", "log file", "u.log", stoppedReason());
    end(lock, 1);
}

}  // namespace pipmark::testing
