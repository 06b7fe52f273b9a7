#include "test_command.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <thread>

namespace pipmark::testing {
namespace {

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace

int runTestCommand(const std::vector<std::string>& args) {
    const std::string mode = args.size() > 1 ? args[1] : "";
    if (mode == "args") {
        for (std::size_t i = 2; i < args.size(); ++i)
            writeOut(hex(args[i]) + "\n");
        return 0;
    }
    if ((mode == "exit" || mode == "raise" || mode == "interleave") && args.size() == 3) {
        const unsigned long number = std::stoul(args[2]);
        if (mode == "exit") return static_cast<int>(number);
        if (mode == "raise") {
            std::raise(static_cast<int>(number));
            return 99;
        }
        for (unsigned long i = 1; i <= number; ++i) {
            if (i % 2 == 1) {
                writeOut("out " + std::to_string(i) + "\n");
            } else {
                writeErr("err " + std::to_string(i) + "\n");
            }
        }
        return 0;
    }
    if (mode == "touch" && args.size() == 3) {
        std::ofstream(args[2]) << "ran\n";
        return 0;
    }
    if (mode == "wait" && args.size() == 3) {
        writeOut("waiting\n");
        for (int i = 0; i < 600 && !exists(args[2]); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        writeOut("done\n");
        return 0;
    }
    if (mode == "holds" && args.size() == 3) {
        writeOut(holds(args[2]) ? "holds FILE\n" : "holds no FILE\n");
        return 0;
    }
    if (mode == "spawn-holding" && args.size() >= 4) {
        const int status = spawnHolding(args[2], {args.begin() + 3, args.end()});
        if (status < 0) writeErr("spawn-holding: cannot start " + args[3] + "\n");
        return status < 0 ? 2 : status;
    }
    if (mode == "set-apart" && args.size() == 2) {
        writeOut(setApart() ? "set apart\n" : "not set apart\n");
        return 0;
    }
    writeErr("usage: pipmark_test_command args|exit|raise|interleave|touch|wait|holds|spawn-holding|set-apart ...\n");
    return 2;
}

}  // namespace pipmark::testing
