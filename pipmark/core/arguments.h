// What the arguments after --help and --version ask for: the filter, with
// its log file, or the run mode: `pipmark [LOGFILE] -- COMMAND [ARG...]`.
#pragma once

#include <string>
#include <vector>

namespace pipmark {

struct Invocation {
    std::string logfile = "update.log";
    // Run mode: the command's name and its arguments; empty for the filter.
    std::vector<std::string> command{};
    // A -- as the second argument with nothing after it: a usage error.
    bool commandMissing = false;
};

// The usage error's message.
inline constexpr const char* kCommandMissingMessage = "pipmark: cannot run a command: none follows --\n";

// args[0] is the program's name. A -- as the first argument (followed by a
// command) or as the second starts the run mode; `pipmark --` alone logs to
// a file named --, and arguments after the log file's name that do not
// start with -- are ignored, as before the run mode.
Invocation readArguments(const std::vector<std::string>& args);

}  // namespace pipmark
