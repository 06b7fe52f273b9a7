// The command line is taken as UTF-16 (wmain, linked with -municode), never
// through the ANSI code page, which cannot hold every path ("Łukasz", "日本").
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/entry.h"
#include "platform/system_function-win32.h"

namespace {

std::string to_utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.pop_back();  // the terminating NUL
    return result;
}

// Every DLL that the program, Windows or a library loads by name from here on
// comes from the system folder only: never from the program's folder or the
// working directory, where a zip unpacked in Downloads sits beside whatever
// else was downloaded. SetDefaultDllDirectories is in kernel32 from Windows 8
// on, and on Windows 7 only with update KB2533623: taken at run time, so that
// the program still starts without it. Then SetDllDirectoryW(L"") at least
// takes the working directory out of the search.
void load_dlls_from_the_system_folder_only() {
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto set_default_dll_directories =
        kernel32 != nullptr
            ? trawlnet::system_function<::SetDefaultDllDirectories>(kernel32, "SetDefaultDllDirectories")
            : nullptr;
    if (set_default_dll_directories != nullptr && set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32) != 0)
        return;
    SetDllDirectoryW(L"");
}

}  // namespace

extern "C" int wmain(int argc, wchar_t** argv) {
    load_dlls_from_the_system_folder_only();
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(to_utf8(argv[i]));
    return trawlnet::run(args);
}
