#include <cstdio>

#include "core/finder.h"
#include "core/usage.h"
#include "platform/net.h"

int main(int argc, char** argv) {
    if (const int status = answer_help_or_version(argc, argv, stdout, stderr); status >= 0) return status;
    const finder_io io{&system_net(), stdout, stderr};
    return run_finder(argc, argv, io);
}
