#include <cstdio>

#include "core/finder.h"
#include "core/usage.h"
#include "platform/entry.h"
#include "platform/system.h"

int trawlnet::run(const std::vector<std::string>& args) {
    if (const int status = answer_help_or_version(args, stdout, stderr); status >= 0) return status;
    finder_command command;
    if (const int status = take_finder_options(args, &command, stderr); status >= 0) return status;
    return run_finder(command.args, running_system(), command.tries);
}
