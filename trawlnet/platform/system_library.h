// Loading a system DLL from the system folder only, decided here for both
// systems so that native tests can play Windows 7's answer (Wine does not
// give it). LoadLibraryExW with LOAD_LIBRARY_SEARCH_SYSTEM32 looks in the
// system folder and nowhere else; Windows 7 without update KB2533623 does not
// know that flag and refuses it with ERROR_INVALID_PARAMETER. The DLL is then
// loaded by its full path in the system folder, where the DLLs it needs in
// turn are looked for first (LOAD_WITH_ALTERED_SEARCH_PATH), not beside the
// program.
#pragma once

namespace trawlnet {

// ERROR_INVALID_PARAMETER: what Windows 7 without the update answers to the flag.
constexpr unsigned long error_invalid_parameter = 87;

class library_loader {
public:
    virtual ~library_loader() = default;
    // LoadLibraryExW(NAME, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32): 0 when
    // loaded, else the system's error code.
    virtual unsigned long load_from_the_system_folder() = 0;
    // LoadLibraryExW(SYSTEM-FOLDER\NAME, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH):
    // 0 when loaded, else the system's error code.
    virtual unsigned long load_by_full_path() = 0;
};

// 0 when the library is loaded, else the error of the last way tried: a
// refusal of any other kind (no such file, a damaged file) is not tried again.
inline unsigned long load_system_library(library_loader& loader) {
    const unsigned long error = loader.load_from_the_system_folder();
    if (error != error_invalid_parameter) return error;
    return loader.load_by_full_path();
}

}  // namespace trawlnet
