#include "core/arguments.h"

namespace pipmark {

Invocation readArguments(const std::vector<std::string>& args) {
    Invocation invocation;
    std::size_t separator = 0;
    if (args.size() > 2 && args[1] == "--") {
        separator = 1;
    } else if (args.size() > 2 && args[2] == "--") {
        separator = 2;
        invocation.logfile = args[1];
    } else if (args.size() > 1) {
        invocation.logfile = args[1];
    }
    if (separator == 0) {
        for (std::size_t i = 3; i < args.size(); ++i) {
            if (args[i] == "--") {
                invocation.extraWord = args[2];
                break;
            }
        }
        return invocation;
    }
    invocation.command.assign(args.begin() + static_cast<std::ptrdiff_t>(separator) + 1, args.end());
    invocation.commandMissing = invocation.command.empty();
    return invocation;
}

std::string extraWordMessage(const std::string& word) {
    return "pipmark: cannot run a command: \"" + word + "\" stands between the log file and --\n";
}

}  // namespace pipmark
