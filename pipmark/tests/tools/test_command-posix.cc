#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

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

bool holds(const std::string& path) {
    struct stat target {};
    if (stat(path.c_str(), &target) != 0) return false;
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat open {};
        if (fstat(fd, &open) == 0 && open.st_dev == target.st_dev && open.st_ino == target.st_ino) return true;
    }
    return false;
}

int spawnHolding(const std::string& path, const std::vector<std::string>& args) {
    const int fd = ::open(path.c_str(), O_RDONLY);  // no O_CLOEXEC: inherited
    if (fd < 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fd);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void writeOut(const std::string& bytes) { writeAll(STDOUT_FILENO, bytes); }
void writeErr(const std::string& bytes) { writeAll(STDERR_FILENO, bytes); }

}  // namespace pipmark::testing

int main(int argc, char** argv) { return pipmark::testing::runTestCommand({argv, argv + argc}); }
