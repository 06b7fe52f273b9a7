// A function of a system DLL taken at run time (GetProcAddress), typed by the
// system header's own declaration of it. On 32-bit Windows the calling
// convention (WINAPI, stdcall: the callee takes the arguments off the stack)
// is part of that type; a pointer type written by hand without it still
// compiles, calls the function as cdecl and leaves the stack 4 bytes per
// argument off after every call: no 64-bit build shows that, and a caller
// that keeps a frame pointer hides it. Typed here, the function can only be
// called as it is declared.
#pragma once

#include <windows.h>

namespace trawlnet {

// system_function<::GetAdaptersInfo>(module, "GetAdaptersInfo"): the
// function of that name in module, or nullptr (GetLastError says why).
template <auto& Function>
auto system_function(HMODULE module, const char* name) -> decltype(&Function) {
    const FARPROC found = GetProcAddress(module, name);
    // Through void (*)(), the one function type that any other converts to without a warning.
    return reinterpret_cast<decltype(&Function)>(reinterpret_cast<void (*)()>(found));
}

}  // namespace trawlnet

// From here on a file that includes this takes a function from a DLL through
// system_function alone: a GetProcAddress of its own, cast to a type written by
// hand, does not compile.
#pragma GCC poison GetProcAddress
