// The command line is taken as UTF-16 (wmain, linked with -municode), never
// through the ANSI code page, which would turn "Łukasz" into "Lukasz".
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/entry.h"
#include "platform/system_function-win32.h"

namespace {

std::string toUtf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.pop_back();  // the terminating NUL
    return result;
}

// Every DLL that Windows or a library loads by name from here on comes from
// the system folder only: never from the program's folder or the working
// directory, where a zip unpacked in Downloads sits beside whatever else was
// downloaded. SetDefaultDllDirectories is in kernel32 from Windows 8 on, and
// on Windows 7 only with update KB2533623: taken at run time, so that the
// program still starts without it. Then SetDllDirectoryW(L"") at least takes
// the working directory out of the search.
void loadDllsFromTheSystemFolderOnly() {
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto setDefaultDllDirectories =
        kernel32 != nullptr ? pipmark::systemFunction<::SetDefaultDllDirectories>(kernel32, "SetDefaultDllDirectories")
                            : nullptr;
    if (setDefaultDllDirectories != nullptr && setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != 0) return;
    SetDllDirectoryW(L"");
}

}  // namespace

extern "C" int wmain(int argc, wchar_t** argv) {
    loadDllsFromTheSystemFolderOnly();
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(toUtf8(argv[i]));
    return pipmark::run(args);
}
