#include "scripted_system.h"

#include <algorithm>
#include <cstdint>

namespace pipmark::testing {
namespace {

class ScriptInput : public RawInput {
public:
    ScriptInput(const std::vector<ScriptedRead>& script, std::size_t& next, std::size_t& taken)
        : script_(script), next_(next), taken_(taken) {}
    RawRead read(char* buffer, std::size_t capacity) override {
        if (next_ == script_.size()) return {false, 0, kScriptEnded};
        const ScriptedRead& answer = script_[next_];
        if (!answer.ok) {
            ++next_;
            return {false, 0, answer.error};
        }
        // A read larger than the buffer is given in pieces, as the system would.
        const std::size_t got = std::min(capacity, answer.data.size() - taken_);
        std::copy_n(answer.data.data() + taken_, got, buffer);
        taken_ += got;
        if (taken_ == answer.data.size()) {
            taken_ = 0;
            ++next_;
        }
        return {true, got, 0};
    }

private:
    const std::vector<ScriptedRead>& script_;
    std::size_t& next_;
    std::size_t& taken_;  // bytes of script_[next_] given so far
};

// CreateFile with CREATE_ALWAYS as Windows answers it (Wine does not refuse
// hidden or system files): access denied for a read-only file or a folder,
// and for a hidden or system file unless asked for the same attributes.
class WindowsCreateFile : public FileCreator {
public:
    WindowsCreateFile(unsigned long& attributes, std::vector<unsigned long>& attempts)
        : attributes_(attributes), attempts_(attempts) {}
    unsigned long create(unsigned long asked) override {
        attempts_.push_back(asked);
        const unsigned long existing = attributes_ == winattr::kInvalid ? 0 : attributes_;
        const unsigned long marks = existing & (winattr::kHidden | winattr::kSystem);
        if ((existing & (winattr::kReadOnly | winattr::kDirectory)) != 0 || (marks & ~asked) != 0) {
            return winerror::kAccessDenied;
        }
        attributes_ = (asked == winattr::kNormal ? 0 : asked) | winattr::kArchive;
        return 0;
    }
    unsigned long existingAttributes() override { return attributes_; }

private:
    unsigned long& attributes_;
    std::vector<unsigned long>& attempts_;
};

}  // namespace

std::string scriptedErrorText(unsigned long code) { return "error " + std::to_string(code); }

ScriptedSystem::ScriptedSystem(Platform platform, InputKind kind, std::vector<ScriptedRead> script)
    : platform_(platform), kind_(kind), script_(std::move(script)) {}

long ScriptedSystem::readInput(char* buffer, std::size_t capacity, std::string& error) {
    events.emplace_back("read");
    ScriptInput input(script_, next_, taken_);
    unsigned long code = 0;
    const long n = readLoop(input, platform_, kind_, buffer, capacity, code);
    if (n < 0) error = scriptedErrorText(code);
    return n;
}

bool ScriptedSystem::writeConsole(const char* data, std::size_t size) {
    events.emplace_back("console");
    if (consoleWrites_++ == failingConsoleWrite) return false;
    console.append(data, size);
    terminal.append(data, size);
    return true;
}

void ScriptedSystem::writeError(std::string_view text) {
    events.emplace_back("error");
    errors.append(text);
    terminal.append(text);
}

bool ScriptedSystem::createLog(const std::string& /*path*/, std::string& reason) {
    events.emplace_back("create");
    if (!createFailure.empty()) {
        reason = createFailure;
        return false;
    }
    if (platform_ == Platform::Windows) {
        WindowsCreateFile windows(logAttributes, createAttempts);
        if (const unsigned long error = createAlways(windows); error != 0) {
            reason = scriptedErrorText(error);
            return false;
        }
    }
    logCreated = logOpen = true;
    return true;
}

LogWrite ScriptedSystem::writeLog(const char* data, std::size_t size, std::string& reason) {
    events.emplace_back("log");
    if (!logOpen || logBroken_) return LogWrite::Failed;
    if (logWrites_++ == stoppedLogWrite) return LogWrite::Stopped;
    const std::size_t fits = std::min(size, logRoom - std::min(logRoom, log.size()));
    log.append(data, fits);
    if (fits == size) return LogWrite::Done;
    reason = "No space left on device";
    logBroken_ = true;
    return LogWrite::Failed;
}

bool ScriptedSystem::closeLog(std::string& reason) {
    events.emplace_back("close");
    const bool wasOpen = logOpen;
    logOpen = false;
    if (wasOpen && !closeFailure.empty()) {
        reason = closeFailure;
        return false;
    }
    return true;
}

void ScriptedSystem::logCaughtUp(bool /*lineOpen*/) {
    events.emplace_back("caught-up");
    owedWhenCaughtUp.push_back(owed);
}

void ScriptedSystem::logClosed() {
    events.emplace_back("closed");
    owedWhenCaughtUp.push_back(owed);
}

void ScriptedSystem::owe(const std::string& message) { owed = message; }

bool ScriptedSystem::takeOwed() {
    const bool wasOwed = !owed.empty();
    owed.clear();
    return wasOwed;
}

CommandStart ScriptedSystem::startCommand(const std::vector<std::string>& startedCommand) {
    events.emplace_back("start");
    command = startedCommand;
    return commandStart;
}

std::optional<int> ScriptedSystem::waitCommand() {
    events.emplace_back("wait");
    return commandStatus;
}

int ScriptedSystem::endStopped() {
    events.emplace_back("stopped");
    errors += warningText("wait for", "command", command.front(), stillRunningReason());
    return stoppedStatus;
}

int ScriptedSystem::endInterrupted(int status) {
    events.push_back("end " + std::to_string(status));
    return status;
}

}  // namespace pipmark::testing
