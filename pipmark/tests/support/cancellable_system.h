// A stand-in for the Windows system with its two threads: the main thread
// runs the filter on it, and a test thread carries out a stop request on it
// as the console control handler does (carryOutStop). ReadFile, console
// writes and log writes can block until cancelled (CancelSynchronousIo's
// effect: ERROR_OPERATION_ABORTED) or for good, which Wine cannot play;
// reads and log writes go through the real read and write loops with
// Windows' rules. Ending the process is played by a ProcessEnded exception
// on the thread that ends it; the other thread's next call throws it too.
// Each stopping step waits until the main thread is parked (blocked, waiting
// for the log, or ended), on a clock that moves only with the steps, so a
// run is the same every time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/stop_request.h"
#include "platform/system.h"

namespace pipmark::testing {

struct ProcessEnded {};

// The status of a process that a console event ended (STATUS_CONTROL_C_EXIT).
inline constexpr unsigned long kStoppedStatus = 0xC000013A;

enum class Operation { Read, Console, Log };
enum class Block { UntilCancelled, ForGood };

// The `index`th call (from 0) of an operation blocks.
struct Blocking {
    Operation operation;
    std::size_t index;
    Block how;
};

// A cancellation of the main thread's I/O: what it cut short (nothing: it
// came while the main thread was blocked in no I/O), and when.
struct Cancellation {
    bool landed;
    Operation operation;
    long long atMs;
};

class CancellableSystem : public System, public MainThreadControl {
public:
    // `reads`: ReadFile's answers in turn, then the end of the pipe.
    CancellableSystem(std::vector<std::string> reads, std::vector<Blocking> blocking);

    // The main thread: runs the filter to the end of the process.
    void runMainThread();
    // The test thread: waits until the main thread is blocked in the first
    // blocking operation, then requests the stop and carries it out.
    void requestStopOnceBlocked();

    // The run mode, with a command whose output is `reads`.
    bool runMode = false;

    // What the process left.
    unsigned long status = 0;
    std::string log;
    std::string console;
    std::string errors;
    std::size_t readsTaken = 0;
    std::vector<Cancellation> cancellations;
    long long gaveUpAtMs = -1;  // when the handler gave the log writes up

    // System, called by the main thread.
    std::vector<SetupFailure> prepare() override { return {}; }
    long readInput(char* buffer, std::size_t capacity, std::string& error) override;
    bool writeConsole(const char* data, std::size_t size) override;
    void writeError(std::string_view text) override;
    bool sharesTerminal() override { return false; }
    bool createLog(const std::string& path, std::string& reason) override;
    LogWrite writeLog(const char* data, std::size_t size, std::string& reason) override;
    bool closeLog(std::string& reason) override;
    void logBehind() override;
    void logCaughtUp(bool lineOpen) override;
    void logClosed() override;
    void owe(const std::string& message) override;
    bool takeOwed() override;
    CommandStart startCommand(const std::vector<std::string>& command) override;
    std::optional<int> waitCommand() override;
    int endStopped() override;
    int endInterrupted(int commandStatus) override { return commandStatus; }
    void endCommand() override {}

    // MainThreadControl, called by the stopping thread.
    bool holdLog() override;
    void releaseLog() override;
    void cancelIo() override;
    bool readsOn() override { return runMode; }
    void finishLog() override;
    void giveUpLog() override;
    bool mainGaveUp() override;
    void pause() override;
    long long elapsedMs() override;
    void endIncomplete(bool tell) override;

private:
    enum class Holder { None, Main, Handler };
    using Lock = std::unique_lock<std::mutex>;

    [[noreturn]] void end(Lock& lock, unsigned long endStatus);
    void throwIfEnded(const Lock& lock) const;
    // Blocks the main thread when this call of `operation` is a blocking
    // one; true when the call was cancelled.
    bool maybeBlock(Lock& lock, Operation operation, std::size_t index);
    void waitUntil(Lock& lock, const char* what, const std::function<bool()>& ready);
    void takeLogOnMain(Lock& lock);
    LogWrite writeLogLocked(Lock& lock, const char* data, std::size_t size);
    [[noreturn]] void finishAtRead(Lock& lock);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> reads_;
    std::vector<Blocking> blocking_;
    std::size_t consoleWrites_ = 0;
    std::size_t logWrites_ = 0;
    bool ended_ = false;
    bool mainParked_ = false;  // waiting, and nothing has woken it yet
    bool waitingForLog_ = false;
    bool blocked_ = false;  // the main thread is in a blocked operation
    Operation blockedIn_ = Operation::Read;
    Block blockedWithin_ = Block::UntilCancelled;
    bool cancelled_ = false;
    Holder holder_ = Holder::None;
    bool logOpen_ = false;
    bool logUsable_ = false;
    bool lineOpen_ = false;
    bool logDone_ = false;
    std::string owed_;  // a log failure's message not said yet
    bool stopRequested_ = false;
    bool giveUp_ = false;
    bool mainGaveUp_ = false;
    long long clockMs_ = 0;
};

}  // namespace pipmark::testing
