#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/command_line.h"
#include "platform/create_always.h"
#include "platform/read_loop.h"
#include "platform/stop_request.h"
#include "platform/system.h"
#include "platform/write_loop.h"

namespace pipmark {
namespace {

// The console control handler runs on a thread of its own and carries a
// stop request out as stop_request.cc says (carryOutStop). logLock is held by
// the main thread from a read to its log write (and from the log's creation
// to the first read); the handler holds it to cut the main thread's read or
// console write short, or to finish the log itself. Once the log is closed
// (logDone) the handler ends the process at once.
CRITICAL_SECTION logLock;
bool lockHeld = false;  // main thread only
HANDLE logHandle = INVALID_HANDLE_VALUE;
bool logUsable = false;
bool lineOpen = false;
HANDLE mainThread = nullptr;
volatile LONG stopRequested = 0;
volatile LONG logDone = 0;
volatile LONG giveUpLogWrites = 0;   // set by the handler: log writes give up
volatile LONG mainThreadGaveUp = 0;  // set by the main thread: it has given up a log write
volatile LONG sharedTerminal = 0;
volatile LONG displayMidLine = 0;
// "pipmark: cannot finish log file ...", made before logHandle is set.
std::string stoppedMessage;
// A log failure's message not said yet (System::owe): whichever thread
// clears messageOwed first says it.
std::string owedMessage;
volatile LONG messageOwed = 0;
// Run mode: set once the command has started. Its output's pipe is the
// input then, and a stop request waits for the command (stop_request.h).
volatile LONG runMode = 0;
HANDLE inputHandle = nullptr;  // the pipe's read end; standard input before
HANDLE commandProcess = nullptr;
// The job object that the command and all it starts run in (nullptr when
// the system refused one), ended as a whole when a stop is not answered.
HANDLE commandJob = nullptr;
std::string commandName;

bool isSet(volatile LONG& flag) { return InterlockedCompareExchange(&flag, 0, 0) != 0; }

std::wstring toWide(std::string_view text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

std::string toUtf8(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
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

// A console shows UTF-16 text whatever its code page; anything else gets UTF-8.
void writeErrorText(std::string_view text) {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = toWide(text);
        DWORD written = 0;
        if (WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) return;
    }
    writeAll(handle, text.data(), text.size());
}

// WriteFile on the log. A write that a stop request's handler cancelled
// (ERROR_OPERATION_ABORTED) is given up once the request is overdue.
class LogOutput : public RawOutput {
public:
    RawWrite write(const char* data, std::size_t size) override {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (WriteFile(logHandle, data, chunk, &written, nullptr)) return {true, written, 0};
        return {false, written, GetLastError()};
    }
    void waitWritable() override {}  // WriteFile waits by itself
    bool stopOverdue() override {
        if (!isSet(giveUpLogWrites)) return false;
        InterlockedExchange(&mainThreadGaveUp, 1);
        return true;
    }
};

void tellIncomplete() { writeErrorText((isSet(sharedTerminal) && isSet(displayMidLine) ? "\n" : "") + stoppedMessage); }

DWORD WINAPI tellIncompleteOnItsOwn(LPVOID /*unused*/) {
    tellIncomplete();
    return 0;
}

DWORD WINAPI sayOnItsOwn(LPVOID message) {
    writeErrorText((isSet(sharedTerminal) && isSet(displayMidLine) ? "\n" : "") +
                   *static_cast<const std::string*>(message));
    return 0;
}

// A message on the way out of a stop request, waited for no longer than
// kStopMessageMs: standard error may be stalled.
void sayOnTheWayOut(const std::string& message) {
    const HANDLE thread = CreateThread(nullptr, 0, sayOnItsOwn, const_cast<std::string*>(&message), 0, nullptr);
    if (thread == nullptr) return;
    WaitForSingleObject(thread, kStopMessageMs);
    CloseHandle(thread);
}

// A failure of the log that the run has not said yet (it came while the stop
// request waited for the log) is still said.
void sayOwedMessage() {
    if (InterlockedExchange(&messageOwed, 0) == 0) return;
    sayOnTheWayOut(owedMessage);
}

// The file names (without their folders) and process IDs of what runs in
// the command's job ("cmd.exe 1204, tool.exe 1240"); empty without a job.
std::string jobMembers() {
    if (commandJob == nullptr) return {};
    constexpr DWORD kMost = 64;
    std::vector<ULONG_PTR> memory(2 + kMost);  // two DWORDs before the list fit in its first slots
    auto* const list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(memory.data());
    if (!QueryInformationJobObject(commandJob, JobObjectBasicProcessIdList, list,
                                   static_cast<DWORD>(memory.size() * sizeof(ULONG_PTR)), nullptr)) {
        return {};
    }
    std::string names;
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList && i < kMost; ++i) {
        const auto id = static_cast<DWORD>(list->ProcessIdList[i]);
        std::string name = "?";
        if (const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id)) {
            wchar_t path[MAX_PATH];
            DWORD size = MAX_PATH;
            if (QueryFullProcessImageNameW(process, 0, path, &size)) {
                const std::string full = toUtf8(path, static_cast<int>(size));
                name = full.substr(full.find_last_of("\\/") + 1);
            }
            CloseHandle(process);
        }
        if (!names.empty()) names += ", ";
        names += name + " " + std::to_string(id);
    }
    return names;
}

// Run mode: the command did not end in time after a stop request. What still
// runs of its job is named and ended (without a job the command runs on).
void endCommandJob() {
    const std::string names = jobMembers();
    if (commandJob != nullptr) TerminateJobObject(commandJob, STATUS_CONTROL_C_EXIT);
    sayOnTheWayOut(warningText("wait for", "command", commandName,
                               commandJob != nullptr ? jobStillRunningReason(names) : stillRunningReason()));
}

// Gives an unfinished last line its LF, closes the log and ends the process
// as stopped; called with logLock held. When the LF is given up (the stop
// request is overdue), the process ends with status 1.
[[noreturn]] void finishAndExit() {
    // Run mode: only the stopping thread comes here, when the command has not
    // ended within kCommandStopWaitMs: what still runs of its job is named
    // and ended.
    if (isSet(runMode)) endCommandJob();
    if (logHandle != INVALID_HANDLE_VALUE) {
        if (logUsable && lineOpen) {
            LogOutput output;
            unsigned long error = 0;
            if (writeLoop(output, Platform::Windows, "\n", 1, error) == LogWrite::Stopped) {
                tellIncomplete();
                ExitProcess(1);
            }
        }
        CloseHandle(logHandle);
        logHandle = INVALID_HANDLE_VALUE;
    }
    sayOwedMessage();
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

DWORD WINAPI finishOnItsOwn(LPVOID /*unused*/) { finishAndExit(); }

// What the console control handler's thread does to the main thread.
class HandlerThread : public MainThreadControl {
public:
    bool holdLog() override { return TryEnterCriticalSection(&logLock) != 0; }
    void releaseLog() override { LeaveCriticalSection(&logLock); }
    void cancelIo() override {
        if (mainThread != nullptr) CancelSynchronousIo(mainThread);
    }
    bool readsOn() override { return isSet(runMode); }
    // On a thread of its own: the LF may wait on a stalled log.
    void finishLog() override {
        const HANDLE thread = CreateThread(nullptr, 0, finishOnItsOwn, nullptr, 0, nullptr);
        if (thread == nullptr) finishAndExit();
        CloseHandle(thread);
    }
    void giveUpLog() override { InterlockedExchange(&giveUpLogWrites, 1); }
    bool mainGaveUp() override { return isSet(mainThreadGaveUp); }
    void pause() override { Sleep(kStopStepMs); }
    long long elapsedMs() override { return static_cast<long long>(GetTickCount64() - start_); }
    // The message on a thread of its own, waited for no longer than
    // kStopMessageMs: standard error may be stalled too.
    [[noreturn]] void endIncomplete(bool tell) override {
        if (tell) {
            const HANDLE thread = CreateThread(nullptr, 0, tellIncompleteOnItsOwn, nullptr, 0, nullptr);
            if (thread != nullptr) WaitForSingleObject(thread, kStopMessageMs);
        }
        ExitProcess(1);
    }

private:
    ULONGLONG start_ = GetTickCount64();
};

// Ctrl+C reaches the whole pipeline: reading goes on, so that what the
// upstream command still writes reaches the log. Ctrl+Break, closing the
// window, logoff, shutdown: the log is finished and the process ends.
BOOL WINAPI onConsoleEvent(DWORD event) {
    const bool interrupt = event == CTRL_C_EVENT;
    const bool first = !interrupt && InterlockedExchange(&stopRequested, 1) == 0;
    switch (consoleEventAction(interrupt, first, isSet(logDone), isSet(runMode))) {
        case ConsoleEventAction::KeepReading:
            return TRUE;
        case ConsoleEventAction::EndNow:
            ExitProcess(STATUS_CONTROL_C_EXIT);
        case ConsoleEventAction::CarryOutStop: {
            HandlerThread handler;
            carryOutStop(handler);  // ends the process
            break;
        }
        case ConsoleEventAction::LeaveToTheFirst:
            break;
    }
    // The first event's handler ends the process.
    Sleep(INFINITE);
    return TRUE;
}

// What standard input is. Only a pipe of Windows' own answers PeekNamedPipe;
// Wine's pipes to the host system do not, and there a read of 0 bytes is the
// end, as for a file.
InputKind inputKind(HANDLE input) {
    switch (GetFileType(input)) {
        case FILE_TYPE_CHAR:
            return InputKind::Console;
        case FILE_TYPE_PIPE: {
            DWORD available = 0;
            if (PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) return InputKind::Pipe;
            return GetLastError() == ERROR_BROKEN_PIPE ? InputKind::Pipe : InputKind::File;
        }
        default:
            return InputKind::File;
    }
}

// ReadFile on standard input, called only when the log holds everything read
// so far: a stop request that came meanwhile ends the process here.
class StandardInput : public RawInput {
public:
    RawRead read(char* buffer, std::size_t capacity) override {
        if (isSet(stopRequested) && !isSet(runMode)) {
            EnterCriticalSection(&logLock);
            finishAndExit();
        }
        DWORD got = 0;
        const HANDLE input = inputHandle != nullptr ? inputHandle : GetStdHandle(STD_INPUT_HANDLE);
        if (ReadFile(input, buffer, static_cast<DWORD>(capacity), &got, nullptr)) {
            return {true, got, 0};
        }
        return {false, 0, GetLastError()};
    }
};

// The log's CreateFile, for writing only, as on POSIX. Others may read the
// log while it grows, and delete or rename it as on POSIX, but not write it:
// a second open for writing (another pipmark) fails with a sharing violation
// before it empties the file.
class LogCreator : public FileCreator {
public:
    explicit LogCreator(std::wstring path) : path_(std::move(path)) {}
    unsigned long create(unsigned long attributes) override {
        handle = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                             attributes, nullptr);
        return handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    }
    unsigned long existingAttributes() override { return GetFileAttributesW(path_.c_str()); }

    HANDLE handle = INVALID_HANDLE_VALUE;

private:
    std::wstring path_;
};

// The identity of a file on disk (see FileIdentity), false for a pipe,
// console or device.
bool diskFileIdentity(HANDLE handle, FileIdentity& identity) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info)) {
        identity.volume = info.dwVolumeSerialNumber;
        identity.idLow = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        return true;
    }
    FILE_ID_INFO id{};
    if (!GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) return false;
    identity.volume = id.VolumeSerialNumber;
    static_assert(sizeof id.FileId.Identifier == 16);
    std::memcpy(&identity.idLow, id.FileId.Identifier, 8);
    std::memcpy(&identity.idHigh, id.FileId.Identifier + 8, 8);
    return true;
}

// The standard stream whose file on disk the existing file `path` is too, or
// nullptr. Emptying and writing such a log would mangle that stream's text
// (`pipmark.exe run.txt > run.txt`), or, for standard input, lose it before
// it is read. Asked of the existing file before CREATE_ALWAYS empties it, by
// an open that asks for no access, so that it conflicts with no one's sharing.
const char* standardStreamOfFile(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    FileIdentity log;
    const bool known = diskFileIdentity(file, log);
    CloseHandle(file);
    if (!known) return nullptr;
    constexpr std::pair<DWORD, const char*> streams[] = {{STD_INPUT_HANDLE, "standard input"},
                                                         {STD_OUTPUT_HANDLE, "standard output"},
                                                         {STD_ERROR_HANDLE, "standard error"}};
    for (const auto& [stream, name] : streams) {
        FileIdentity other;
        if (diskFileIdentity(GetStdHandle(stream), other) && sameFile(other, log)) return name;
    }
    return nullptr;
}

class WindowsSystem : public System {
public:
    std::vector<SetupFailure> prepare() override {
        std::vector<SetupFailure> failures;
        InitializeCriticalSection(&logLock);
        kind_ = inputKind(GetStdHandle(STD_INPUT_HANDLE));
        // Without it a stop request waits for the current read to end by itself.
        if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            mainThread = nullptr;
            failures.push_back({"duplicate", "the main thread's handle", systemErrorText(GetLastError())});
        }
        // Raw bytes both ways, also for anything that goes through the C
        // runtime; the filter itself uses the handles, so a failure here
        // (no standard stream) changes nothing.
        _setmode(_fileno(stdin), _O_BINARY);
        _setmode(_fileno(stdout), _O_BINARY);
        if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
            failures.push_back({"handle", "console events", systemErrorText(GetLastError())});
        }
        return failures;
    }

    long readInput(char* buffer, std::size_t capacity, std::string& error) override {
        StandardInput input;
        unsigned long code = 0;
        const long n = readLoop(input, Platform::Windows, kind_, buffer, capacity, code);
        if (n < 0) error = systemErrorText(code);
        return n;
    }

    bool writeConsole(const char* data, std::size_t size) override {
        if (size > 0) InterlockedExchange(&displayMidLine, data[size - 1] != '\n' ? 1 : 0);
        return writeAll(GetStdHandle(STD_OUTPUT_HANDLE), data, size);
    }

    void writeError(std::string_view text) override {
        InterlockedExchange(&displayMidLine, 0);
        writeErrorText(text);
    }

    // A process has at most one console: two console handles show on it.
    bool sharesTerminal() override {
        DWORD mode = 0;
        const bool shared = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0 &&
                            GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
        InterlockedExchange(&sharedTerminal, shared ? 1 : 0);
        return shared;
    }

    bool createLog(const std::string& path, std::string& reason) override {
        if (const char* stream = standardStreamOfFile(toWide(path))) {
            reason = std::string("the file is also ") + stream;
            return false;
        }
        LogCreator creator(toWide(path));
        if (const unsigned long error = createAlways(creator); error != 0) {
            reason = systemErrorText(error);
            return false;
        }
        const HANDLE handle = creator.handle;
        logBehind();
        stoppedMessage = warningText("finish", "log file", path, stoppedReason());
        logHandle = handle;
        logUsable = true;
        return true;
    }

    LogWrite writeLog(const char* data, std::size_t size, std::string& reason) override {
        if (!logUsable) return LogWrite::Failed;
        LogOutput output;
        unsigned long code = 0;
        const LogWrite result = writeLoop(output, Platform::Windows, data, size, code);
        if (result == LogWrite::Failed) {
            reason = systemErrorText(code);
            logUsable = false;
        }
        return result;
    }

    bool closeLog(std::string& reason) override {
        logBehind();  // from here on a stop request must not touch the file
        const HANDLE handle = logHandle;
        logHandle = INVALID_HANDLE_VALUE;
        logUsable = false;
        if (handle == INVALID_HANDLE_VALUE || CloseHandle(handle)) return true;
        reason = systemErrorText(GetLastError());
        return false;
    }

    void logBehind() override {
        if (lockHeld) return;
        EnterCriticalSection(&logLock);
        lockHeld = true;
    }

    void logCaughtUp(bool open) override {
        logBehind();
        lineOpen = open;
        LeaveCriticalSection(&logLock);
        lockHeld = false;
    }

    void logClosed() override {
        InterlockedExchange(&logDone, 1);
        logCaughtUp(false);
        if (isSet(stopRequested) && !isSet(runMode)) finishAndExit();
    }

    void owe(const std::string& message) override {
        InterlockedExchange(&messageOwed, 0);
        owedMessage = message;
        InterlockedExchange(&messageOwed, 1);
    }

    bool takeOwed() override { return InterlockedExchange(&messageOwed, 0) != 0; }

    CommandStart startCommand(const std::vector<std::string>& command) override {
        commandName = command.front();
        const std::vector<std::string> arguments(command.begin() + 1, command.end());
        const std::optional<std::string> found =
            findCommand(commandCandidates(Platform::Windows, command.front(), environment(L"PATH")), isFile);
        if (!found) {
            // A folder named by its path can be found but not run (126), as
            // on POSIX and as cmd says of it.
            const std::string& name = command.front();
            if (name.find_first_of("\\/:") != std::string::npos && isFolder(name))
                return {false, kStatusCannotRun, "run", systemErrorText(ERROR_ACCESS_DENIED)};
            return {false, kStatusNotFound, "find", systemErrorText(ERROR_FILE_NOT_FOUND)};
        }
        std::wstring program = toWide(*found);
        std::string line;
        if (isBatchFile(*found)) {
            if (const std::optional<std::size_t> refused = argumentCmdActsOn(arguments)) {
                return {false, kStatusArgumentRefused, "run",
                        "argument " + std::to_string(*refused + 1) + refusedArgumentReason()};
            }
            std::wstring folder(MAX_PATH, L'\0');
            const UINT size = GetSystemDirectoryW(folder.data(), MAX_PATH);
            if (size == 0 || size >= MAX_PATH)
                return {false, kStatusOwnFailure, "start", systemErrorText(GetLastError())};
            folder.resize(size);
            program = folder + L"\\cmd.exe";
            line = cmdCommandLine(toUtf8(program.c_str(), -1).c_str(), *found, arguments);
        } else {
            line = windowsCommandLine(*found, arguments);
        }
        return start(program, toWide(line));
    }

    std::optional<int> waitCommand() override {
        // A command still writing (after a failed read) gets an error instead
        // of waiting for a reader that is gone.
        if (inputHandle != nullptr) CloseHandle(inputHandle);
        inputHandle = nullptr;
        // A stop request ends the process from the console handler's thread
        // should the command not end in time.
        DWORD code = 0;
        if (WaitForSingleObject(commandProcess, INFINITE) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(commandProcess, &code)) {
            writeError(warningText("wait for", "command", commandName, systemErrorText(GetLastError())));
            return kStatusOwnFailure;
        }
        return static_cast<int>(code);
    }

    int endStopped() override {
        endCommandJob();
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }

    // The command's exit code, 0xC000013A after Ctrl+C, already tells cmd.
    int endInterrupted(int status) override { return status; }

    void endCommand() override {
        if (commandProcess != nullptr && WaitForSingleObject(commandProcess, 0) == WAIT_TIMEOUT) endCommandJob();
    }

private:
    static std::optional<std::string> environment(const wchar_t* name) {
        const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
        if (size == 0) return std::nullopt;
        std::wstring value(size, L'\0');
        const DWORD got = GetEnvironmentVariableW(name, value.data(), size);
        value.resize(got < size ? got : 0);
        return toUtf8(value.c_str(), static_cast<int>(value.size()));
    }

    static bool isFolder(const std::string& path) {
        const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }

    static bool isFile(const std::string& path) {
        const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }

    // An inheritable copy of `handle`, for the command alone.
    static HANDLE inheritable(HANDLE handle) {
        HANDLE copy = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
            return nullptr;
        }
        return copy;
    }

    // CreateProcessW with the pipe's write end as standard output and error
    // and pipmark's standard input as the command's, and these two handles
    // the only ones it inherits (PROC_THREAD_ATTRIBUTE_HANDLE_LIST). Neither
    // a new console nor a new process group: console events reach the
    // command as they would without pipmark.
    CommandStart start(const std::wstring& program, std::wstring line) {
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, nullptr, kPipeSize)) {
            return {false, kStatusOwnFailure, "start", systemErrorText(GetLastError())};
        }
        const HANDLE output = inheritable(writeEnd);
        CloseHandle(writeEnd);
        const HANDLE stdinHandle = GetStdHandle(STD_INPUT_HANDLE);
        const HANDLE input =
            stdinHandle != nullptr && stdinHandle != INVALID_HANDLE_VALUE ? inheritable(stdinHandle) : nullptr;
        std::vector<HANDLE> handles{output};
        // Windows 7's console handles are no kernel handles (their two low
        // bits set) and are refused in the list; the command gets them as
        // any console process does.
        const auto bits = reinterpret_cast<std::uintptr_t>(input);
        if (input != nullptr && ((bits & 3) != 3 || GetFileType(input) != FILE_TYPE_CHAR)) handles.push_back(input);
        SIZE_T listSize = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
        std::vector<char> listMemory(listSize);
        auto* const list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
        STARTUPINFOEXW info{};
        info.StartupInfo.cb = sizeof info;
        info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        info.StartupInfo.hStdInput = input;
        info.StartupInfo.hStdOutput = output;
        info.StartupInfo.hStdError = output;
        PROCESS_INFORMATION process{};
        DWORD error = 0;
        if (output == nullptr || !InitializeProcThreadAttributeList(list, 1, 0, &listSize)) {
            error = GetLastError();
        } else {
            info.lpAttributeList = list;
            if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                           handles.size() * sizeof(HANDLE), nullptr, nullptr) ||
                !CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, nullptr,
                                nullptr, &info.StartupInfo, &process)) {
                error = GetLastError();
            }
            DeleteProcThreadAttributeList(list);
        }
        // The command holds the write end now: the pipe ends when it (and
        // whatever it leaves running with its output) has closed it.
        if (output != nullptr) CloseHandle(output);
        if (input != nullptr) CloseHandle(input);
        if (error != 0) {
            CloseHandle(readEnd);
            const bool notFound = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
            return {false, notFound ? kStatusNotFound : kStatusCannotRun, notFound ? "find" : "run",
                    withoutInserts(systemErrorText(error))};
        }
        // In a job of its own before it runs, so that all it starts is in it
        // too. Where the system refuses (Windows 7 with pipmark in a job that
        // allows no other), the command runs without one.
        commandJob = CreateJobObjectW(nullptr, nullptr);
        if (commandJob != nullptr && !AssignProcessToJobObject(commandJob, process.hProcess)) {
            CloseHandle(commandJob);
            commandJob = nullptr;
        }
        ResumeThread(process.hThread);
        CloseHandle(process.hThread);
        commandProcess = process.hProcess;
        inputHandle = readEnd;
        kind_ = InputKind::Pipe;
        InterlockedExchange(&runMode, 1);
        return {true, 0, {}, {}};
    }

    // As large a pipe as the POSIX side asks for: a fast command queues more
    // between two reads.
    static constexpr DWORD kPipeSize = 1024 * 1024;

    InputKind kind_ = InputKind::File;
};

}  // namespace

System& realSystem() {
    static WindowsSystem system;
    return system;
}

std::string systemErrorText(unsigned long code) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string result = length > 0 ? toUtf8(text, static_cast<int>(length)) : "system error " + std::to_string(code);
    LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) {
        result.pop_back();
    }
    return result;
}

}  // namespace pipmark
