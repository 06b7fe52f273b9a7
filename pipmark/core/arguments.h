// What the arguments after --help and --version ask for: the filter, with
// its log file, or the run mode: `pipmark [LOGFILE] -- COMMAND [ARG...]`.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pipmark {

struct Invocation {
    std::string logfile = "update.log";
    // Run mode: the command's name and its arguments; empty for the filter.
    std::vector<std::string> command{};
    // A -- as the second argument with nothing after it: a usage error.
    bool commandMissing = false;
    // A -- further on: the words before it are more than a log file's name
    // (an unquoted name with a blank, say), a usage error naming the first
    // word too many. Never the filter: a procedure's command would not run.
    std::optional<std::string> extraWord{};
};

// The usage errors' messages.
inline constexpr const char* kCommandMissingMessage = "pipmark: cannot run a command: none follows --\n";
// "pipmark: cannot run a command: "WORD" stands between the log file and --"
std::string extraWordMessage(const std::string& word);

// args[0] is the program's name. A -- as the first argument (followed by a
// command) or as the second starts the run mode; `pipmark --` alone logs to
// a file named --, and arguments after the log file's name are ignored, as
// before the run mode, unless a -- follows them (extraWord).
Invocation readArguments(const std::vector<std::string>& args);

}  // namespace pipmark
