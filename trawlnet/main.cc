#include "core/finder.h"
#include "platform/system.h"

int main(int argc, char** argv) {
    return trawlnet::run_finder(trawlnet::command_line(argc, argv), trawlnet::running_system());
}
