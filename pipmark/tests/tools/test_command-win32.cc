// The arguments as the C runtime parsed the command line (wmain: UTF-16,
// never through the ANSI code page), and writes of raw bytes.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "test_command.h"

namespace pipmark::testing {
namespace {

void writeAll(DWORD stream, const std::string& bytes) {
    DWORD written = 0;
    WriteFile(GetStdHandle(stream), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string toUtf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.pop_back();
    return result;
}

}  // namespace

bool setApart() {
    BOOL inJob = FALSE;
    return IsProcessInJob(GetCurrentProcess(), nullptr, &inJob) && inJob;
}

void writeOut(const std::string& bytes) { writeAll(STD_OUTPUT_HANDLE, bytes); }
void writeErr(const std::string& bytes) { writeAll(STD_ERROR_HANDLE, bytes); }

}  // namespace pipmark::testing

extern "C" int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(pipmark::testing::toUtf8(argv[i]));
    return pipmark::testing::runTestCommand(args);
}
