// The arguments as the C runtime parsed the command line (wmain: UTF-16,
// never through the ANSI code page), and writes of raw bytes.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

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

std::wstring toWide(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), size);
    result.pop_back();
    return result;
}

// The file's final path, as GetFinalPathNameByHandleW gives it, or empty.
std::wstring finalPath(HANDLE handle) {
    wchar_t path[1024];
    const DWORD size = GetFinalPathNameByHandleW(handle, path, 1024, 0);
    return size > 0 && size < 1024 ? std::wstring(path, size) : std::wstring();
}

bool holds(const std::string& path) {
    const HANDLE own = CreateFileW(toWide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    if (own == INVALID_HANDLE_VALUE) return false;
    const std::wstring target = finalPath(own);
    const auto ownValue = reinterpret_cast<std::uintptr_t>(own);
    bool found = false;
    // Handle values are multiples of 4; a process of these tests holds few.
    for (std::uintptr_t value = 4; value < 0x10000 && !found && !target.empty(); value += 4) {
        if (value == ownValue) continue;
        const auto handle = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        if (!GetHandleInformation(handle, &flags) || GetFileType(handle) != FILE_TYPE_DISK) continue;
        found = CompareStringOrdinal(finalPath(handle).c_str(), -1, target.c_str(), -1, TRUE) == CSTR_EQUAL;
    }
    CloseHandle(own);
    return found;
}

int spawnHolding(const std::string& path, const std::vector<std::string>& args) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const HANDLE file = CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    // Plain quoting: the tests' arguments hold no quotes or trailing backslashes.
    std::wstring line;
    for (const std::string& arg : args)
        line += (line.empty() ? L"\"" : L" \"") + toWide(arg) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(toWide(args[0]).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process) != 0;
    CloseHandle(file);
    if (!started) return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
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
