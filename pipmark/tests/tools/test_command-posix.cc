#include <unistd.h>

#include "test_command.h"

namespace pipmark::testing {
namespace {

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

bool setApart() { return getpgrp() == getpid(); }

void writeOut(const std::string& bytes) { writeAll(STDOUT_FILENO, bytes); }
void writeErr(const std::string& bytes) { writeAll(STDERR_FILENO, bytes); }

}  // namespace pipmark::testing

int main(int argc, char** argv) { return pipmark::testing::runTestCommand({argv, argv + argc}); }
