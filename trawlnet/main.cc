#include <cstdio>

#include "core/finder.h"
#include "core/usage.h"
#include "platform/system.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args = trawlnet::command_line(argc, argv);
    if (const int status = trawlnet::answer_help_or_version(args, stdout, stderr); status >= 0) return status;
    return trawlnet::run_finder(args, trawlnet::running_system());
}
