#include <cstdio>

#include "core/finder.h"
#include "platform/net.h"

int main(int argc, char** argv) {
    const finder_io io{&system_net(), stdout, stderr};
    return run_finder(argc, argv, io);
}
