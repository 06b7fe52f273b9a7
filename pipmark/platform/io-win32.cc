#include "platform/io.h"

#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

namespace pipmark::io {
namespace {

// The console control handler runs on a thread of its own. It does not end
// the process itself: bytes that ReadFile has just returned are not in the
// log yet. It asks the main thread to stop and cuts its blocking read short;
// the main thread ends the process at its next read, when the log holds
// everything read. Only if the main thread does not get there in time (a
// console write stuck on a stalled reader) does the handler end it, after
// taking logLock, which the main thread holds from a read to its log write.
CRITICAL_SECTION logLock;
bool lockHeld = false;  // main thread only
HANDLE logHandle = INVALID_HANDLE_VALUE;
bool logUsable = false;
bool lineOpen = false;
HANDLE mainThread = nullptr;
volatile LONG stopRequested = 0;
// Windows ends a process a few seconds after a close, logoff or shutdown
// event regardless; the handler's own fallback comes before that.
constexpr int kStopWaitSteps = 60;
constexpr DWORD kStopWaitStepMs = 50;

std::string systemText(DWORD code) {
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string result = length > 0 ? std::string(text, length) : "system error " + std::to_string(code);
    LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) {
        result.pop_back();
    }
    return result;
}

bool writeAll(HANDLE handle, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// Gives an unfinished last line its LF, closes the log and ends the process.
[[noreturn]] void finishAndExit() {
    if (logHandle != INVALID_HANDLE_VALUE) {
        if (logUsable && lineOpen) {
            DWORD written = 0;
            WriteFile(logHandle, "\n", 1, &written, nullptr);
        }
        CloseHandle(logHandle);
        logHandle = INVALID_HANDLE_VALUE;
    }
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    // Ctrl+C reaches the whole pipeline: keep reading, so that what the
    // upstream command still writes reaches the log.
    if (event == CTRL_C_EVENT) return TRUE;
    // Ctrl+Break, closing the window, logoff, shutdown: finish the log and end.
    InterlockedExchange(&stopRequested, 1);
    // Repeated, since the main thread may be just about to start its read.
    for (int step = 0; step < kStopWaitSteps; ++step) {
        CancelSynchronousIo(mainThread);
        Sleep(kStopWaitStepMs);
    }
    EnterCriticalSection(&logLock);
    finishAndExit();
}

}  // namespace

void prepare() {
    InitializeCriticalSection(&logLock);
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    // Raw bytes both ways, also for anything that goes through the C runtime.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

long readInput(char* buffer, std::size_t capacity, std::string& error) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        // Called only when the log holds everything read so far.
        if (InterlockedCompareExchange(&stopRequested, 0, 0) != 0) {
            EnterCriticalSection(&logLock);
            finishAndExit();
        }
        DWORD got = 0;
        if (ReadFile(input, buffer, static_cast<DWORD>(capacity), &got, nullptr)) return static_cast<long>(got);
        const DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE) return 0;        // the writer closed its end
        if (code == ERROR_OPERATION_ABORTED) continue;  // cut short by Ctrl+C or a stop request
        error = systemText(code);
        return -1;
    }
}

bool writeConsole(const char* data, std::size_t size) { return writeAll(GetStdHandle(STD_OUTPUT_HANDLE), data, size); }

bool createLog(const std::string& path, std::string& reason) {
    const HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = systemText(GetLastError());
        return false;
    }
    logBehind();
    logHandle = handle;
    logUsable = true;
    return true;
}

bool writeLog(const char* data, std::size_t size, std::string& reason) {
    if (!logUsable) return false;
    if (writeAll(logHandle, data, size)) return true;
    reason = systemText(GetLastError());
    logUsable = false;
    return false;
}

bool closeLog(std::string& reason) {
    logBehind();  // from here on a stop request must not touch the file
    const HANDLE handle = logHandle;
    logHandle = INVALID_HANDLE_VALUE;
    logUsable = false;
    if (handle == INVALID_HANDLE_VALUE || CloseHandle(handle)) return true;
    reason = systemText(GetLastError());
    return false;
}

void logBehind() {
    if (lockHeld) return;
    EnterCriticalSection(&logLock);
    lockHeld = true;
}

void logCaughtUp(bool open) {
    logBehind();
    lineOpen = open;
    LeaveCriticalSection(&logLock);
    lockHeld = false;
}

}  // namespace pipmark::io
