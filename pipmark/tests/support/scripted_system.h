// A stand-in for the system in tests: standard input answers from a script of
// raw reads, as read(2) or ReadFile would give them, through the real read
// loop; the log, the console and standard error are strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/create_always.h"
#include "platform/read_loop.h"
#include "platform/system.h"

namespace pipmark::testing {

// One raw read: success with `data` (empty: 0 bytes), or failure with `error`.
struct ScriptedRead {
    bool ok = true;
    std::string data;
    unsigned long error = 0;
};

inline ScriptedRead bytes(std::string data) { return {true, std::move(data), 0}; }
inline ScriptedRead failure(unsigned long error) { return {false, {}, error}; }

// Error text of the stand-in: "error N".
std::string scriptedErrorText(unsigned long code);

// The answer once the script is used up: a failure with this number.
inline constexpr unsigned long kScriptEnded = 99999;

class ScriptedSystem : public System {
public:
    ScriptedSystem(Platform platform, InputKind kind, std::vector<ScriptedRead> script);

    std::vector<SetupFailure> prepare() override { return setupFailures; }
    long readInput(char* buffer, std::size_t capacity, std::string& error) override;
    bool writeConsole(const char* data, std::size_t size) override;
    void writeError(std::string_view text) override;
    bool sharesTerminal() override { return sharedTerminal; }
    bool createLog(const std::string& path, std::string& reason) override;
    LogWrite writeLog(const char* data, std::size_t size, std::string& reason) override;
    bool closeLog(std::string& reason) override;
    void logBehind() override { events.emplace_back("behind"); }
    void logCaughtUp(bool lineOpen) override;
    void logClosed() override;
    void owe(const std::string& message) override;
    bool takeOwed() override;
    CommandStart startCommand(const std::vector<std::string>& command) override;
    std::optional<int> waitCommand() override;
    int endStopped() override;
    int endInterrupted(int status) override;
    void endCommand() override { events.emplace_back("command ended"); }

    // What the filter made.
    std::string log;
    std::string console;
    std::string errors;
    std::string terminal;  // the console and standard error, interleaved as written
    std::string owed;      // the message owed (System::owe) and not taken yet
    // `owed` at each logCaughtUp and at logClosed: the moments a stop
    // request may end the process, which then says it.
    std::vector<std::string> owedWhenCaughtUp;
    bool logCreated = false;
    bool logOpen = false;
    // "create", "read", "log", "behind", "caught-up", "close", "closed", "console", "error",
    // and in the run mode "start", "wait", "stopped", "end N" (endInterrupted with N), "command ended"
    std::vector<std::string> events;
    std::vector<std::string> command;  // as startCommand got it
    std::size_t unread() const { return script_.size() - next_; }

    // Standard error shows on the console's terminal.
    bool sharedTerminal = false;

    // On Windows, CreateFile as Windows answers it: the existing log's
    // attributes (winattr::kInvalid: there is none), then the new log's; and
    // the attributes of each CreateFile call.
    unsigned long logAttributes = winattr::kInvalid;
    std::vector<unsigned long> createAttempts;

    // Failures to give.
    std::vector<SetupFailure> setupFailures;
    std::string createFailure;                   // reason, when not empty
    std::size_t logRoom = SIZE_MAX;              // bytes the log takes before writes fail
    std::size_t stoppedLogWrite = SIZE_MAX;      // this log write (from 0) is cut short by a stop request
    std::string closeFailure;                    // reason, when not empty
    std::size_t failingConsoleWrite = SIZE_MAX;  // this console write (from 0) fails, later ones succeed

    // The run mode's command: how its start ends (the script's reads are its
    // output), its status (nullopt: a stop request's time for it passed
    // first), and the status of a process that endStopped ends.
    CommandStart commandStart{true, 0, {}, {}};
    std::optional<int> commandStatus = 0;
    int stoppedStatus = 128 + 15;

private:
    Platform platform_;
    InputKind kind_;
    std::vector<ScriptedRead> script_;
    std::size_t next_ = 0;
    std::size_t taken_ = 0;
    std::size_t consoleWrites_ = 0;
    std::size_t logWrites_ = 0;
    bool logBroken_ = false;
};

}  // namespace pipmark::testing
