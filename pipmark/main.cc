// pipmark: the progress filter at the end of an update command's pipe, or
// the update command's runner.
// Usage: update-command | pipmark [logfile]
//        pipmark [logfile] -- update-command [argument...]

#include <cstdio>
#include <string>
#include <vector>

#include "core/arguments.h"
#include "core/tee.h"
#include "core/usage.h"
#include "platform/entry.h"
#include "platform/system.h"

int pipmark::run(const std::vector<std::string>& args) {
    if (const int status = answerHelpOrVersion(args, stdout, stderr); status >= 0) return status;
    const Invocation invocation = readArguments(args);
    if (invocation.commandMissing) {
        realSystem().writeError(kCommandMissingMessage);
        return kStatusOwnFailure;
    }
    if (invocation.extraWord) {
        realSystem().writeError(extraWordMessage(*invocation.extraWord));
        return kStatusOwnFailure;
    }
    if (invocation.command.empty()) return runFilter(realSystem(), invocation.logfile);
    return runCommand(realSystem(), invocation.logfile, invocation.command);
}
