#include "core/tee.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "scripted_system.h"

namespace pipmark::testing {
namespace {

// The filter end to end on scripted raw reads: what each platform's read
// loop makes of the system's answers, and what reaches the log and the console.
struct ReadCase {
    const char* name;
    Platform platform;
    InputKind kind;
    std::vector<ScriptedRead> script;
    std::string log;
    std::string console;
    std::string errors;
    bool complete;
    std::size_t unread;
};

const std::string kReadFailed5 = "pipmark: cannot read standard input: error 5\n";

std::vector<ReadCase> readCases() {
    using posixerror::kEAGAIN, posixerror::kEINTR;
    using winerror::kBrokenPipe, winerror::kHandleEof, winerror::kOperationAborted;
    const Platform win = Platform::Windows, posix = Platform::Posix;
    const InputKind pipe = InputKind::Pipe, file = InputKind::File, console = InputKind::Console;
    return {
        {"WindowsPipeZeroByteReadsMidStream",
         win,
         pipe,
         {bytes("one\ntw"), bytes(""), bytes("o\r"), bytes(""), bytes(""), bytes("\n>>> h"), failure(kBrokenPipe)},
         "one\ntwo\n>>> h\n",
         "..\n>>> h",
         "",
         true,
         0},
        {"WindowsPipeZeroByteReadSplitsCrLf",
         win,
         pipe,
         {bytes("a\r"), bytes(""), bytes("\nb"), failure(kBrokenPipe)},
         "a\nb\n",
         "..",
         "",
         true,
         0},
        {"WindowsPipeEndsAtBrokenPipeOnly",
         win,
         pipe,
         {bytes(""), failure(kBrokenPipe), bytes("never read\n")},
         "",
         "",
         "",
         true,
         1},
        {"WindowsFileEndsAtZeroBytes", win, file, {bytes("a\n"), bytes(""), bytes("never\n")}, "a\n", ".", "", true, 1},
        {"WindowsConsoleEndsAtZeroBytes", win, console, {bytes("a"), bytes(""), bytes("b\n")}, "a\n", ".", "", true, 1},
        {"WindowsFileEndsAtHandleEof", win, file, {bytes("x"), failure(kHandleEof)}, "x\n", ".", "", true, 0},
        {"WindowsCancelledReadIsRetried",
         win,
         pipe,
         {bytes("a"), failure(kOperationAborted), bytes("b\n"), failure(kOperationAborted), failure(kBrokenPipe)},
         "ab\n",
         ".",
         "",
         true,
         0},
        {"WindowsErrorAfterData",
         win,
         pipe,
         {bytes("one\ntwo"), bytes(""), failure(5), bytes("never\n")},
         "one\ntwo\n",
         "..error 5",
         kReadFailed5,
         false,
         1},
        {"PosixInterruptedAndNonBlockingReadsAreRetried",
         posix,
         pipe,
         {bytes("a\r"), failure(kEINTR), bytes("\n"), failure(kEAGAIN), bytes("b"), bytes("")},
         "a\nb\n",
         "..",
         "",
         true,
         0},
        {"PosixEndsAtZeroBytes",
         posix,
         pipe,
         {bytes(">>> x\r"), bytes(""), bytes("never\n")},
         ">>> x\n",
         "\n>>> x",
         "",
         true,
         1},
        {"PosixErrorAfterData",
         posix,
         pipe,
         {bytes("x\n>>> y"), failure(5), bytes("never\n")},
         "x\n>>> y\n",
         ".\n>>> yerror 5",
         kReadFailed5,
         false,
         1},
    };
}

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadLoopThroughTee : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadLoopThroughTee, LogAndConsoleComeOutRight) {
    const ReadCase& c = GetParam();
    ScriptedSystem system(c.platform, c.kind, c.script);
    EXPECT_EQ(runFilter(system, "u.log"), c.complete ? 0 : 1);
    EXPECT_EQ(system.log, c.log);
    EXPECT_EQ(system.console, c.console);
    EXPECT_EQ(system.errors, c.errors);
    EXPECT_EQ(system.unread(), c.unread) << "the input was not read to its end, or read past it";
}

INSTANTIATE_TEST_SUITE_P(Scripts, ReadLoopThroughTee, ::testing::ValuesIn(readCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& param) { return param.param.name; });

TEST(ReadLoop, WindowsPipeAnswerOfZeroBytesIsNotTheEnd) {
    EXPECT_EQ(judgeRead(Platform::Windows, InputKind::Pipe, {true, 0, 0}), ReadStep::Retry);
    EXPECT_EQ(judgeRead(Platform::Windows, InputKind::File, {true, 0, 0}), ReadStep::End);
    EXPECT_EQ(judgeRead(Platform::Windows, InputKind::Console, {true, 0, 0}), ReadStep::End);
    EXPECT_EQ(judgeRead(Platform::Posix, InputKind::Pipe, {true, 0, 0}), ReadStep::End);
    EXPECT_EQ(judgeRead(Platform::Windows, InputKind::Pipe, {false, 0, winerror::kBrokenPipe}), ReadStep::End);
    // The same number means different things on the two systems: 4 is EINTR, and Windows' ERROR_TOO_MANY_OPEN_FILES.
    EXPECT_EQ(judgeRead(Platform::Posix, InputKind::Pipe, {false, 0, 4}), ReadStep::Retry);
    EXPECT_EQ(judgeRead(Platform::Windows, InputKind::Pipe, {false, 0, 4}), ReadStep::Failure);
}

// A large read comes in pieces of the filter's buffer; no byte is lost at their seams.
TEST(ReadLoop, ReadsLargerThanTheBufferLoseNothing) {
    std::string input, log, shown;
    for (int i = 0; i < 60000; ++i) {
        const std::string line = i % 1000 == 0 ? ">>> part " + std::to_string(i) : "line " + std::to_string(i);
        input += line + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\r" : "\n");
        log += line + "\n";
        shown += i % 1000 == 0 ? "\n" + line : ".";
    }
    ScriptedSystem system(Platform::Windows, InputKind::Pipe,
                          {bytes(input), bytes(""), bytes(input), failure(winerror::kBrokenPipe)});
    EXPECT_EQ(runFilter(system, "u.log"), 0);
    // Compared whole, without a diff of megabytes on failure.
    EXPECT_TRUE(system.log == log + log) << "log of " << system.log.size() << " bytes, expected " << 2 * log.size();
    EXPECT_TRUE(system.console == shown + shown)
        << "display of " << system.console.size() << " bytes, expected " << 2 * shown.size();
}

// Set-up that fails is reported once per failure; the filter goes on without it.
TEST(SetupFailures, AreReportedAndTheFilterGoesOn) {
    ScriptedSystem system(Platform::Posix, InputKind::Pipe, {bytes("one\n>>> two"), bytes("")});
    system.setupFailures = {{"catch", "SIGTERM", "Invalid argument"},
                            {"duplicate", "the main thread's handle", "Access is denied."}};
    EXPECT_EQ(runFilter(system, "u.log"), 0);
    EXPECT_EQ(system.errors,
              "pipmark: cannot catch SIGTERM: Invalid argument\n"
              "pipmark: cannot duplicate the main thread's handle: Access is denied.\n");
    EXPECT_EQ(system.log, "one\n>>> two\n");
    EXPECT_EQ(system.console, ".\n>>> two");
}

// Log failures: one message each, with the path and reason, status 1; the
// display and the reading go on.
struct LogFailureCase {
    const char* name;
    std::string createFailure;
    std::size_t logRoom;
    std::string closeFailure;
    std::string log;
    std::string errors;
};

void PrintTo(const LogFailureCase& c, std::ostream* out) { *out << c.name; }

class LogFailures : public ::testing::TestWithParam<LogFailureCase> {};

TEST_P(LogFailures, AreReportedOnceAndTheDisplayGoesOn) {
    const LogFailureCase& c = GetParam();
    ScriptedSystem system(Platform::Posix, InputKind::Pipe,
                          {bytes("one\n"), bytes("two\n"), bytes("three"), failure(5)});
    system.createFailure = c.createFailure;
    system.logRoom = c.logRoom;
    system.closeFailure = c.closeFailure;
    EXPECT_EQ(runFilter(system, "dir/Łukasz/u.log"), 1);
    EXPECT_EQ(system.log, c.log);
    EXPECT_EQ(system.errors, c.errors + kReadFailed5);
    EXPECT_EQ(system.console, "...error 5");
    EXPECT_EQ(system.unread(), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogFailures,
    ::testing::Values(
        LogFailureCase{"Create", "No such file or directory", SIZE_MAX, "", "",
                       "pipmark: cannot create log file \"dir/Łukasz/u.log\": No such file or directory\n"},
        LogFailureCase{"Write", "", 6, "", "one\ntw",
                       "pipmark: cannot write log file \"dir/Łukasz/u.log\": No space left on device\n"},
        LogFailureCase{"Close", "", SIZE_MAX, "Input/output error", "one\ntwo\nthree\n",
                       "pipmark: cannot close log file \"dir/Łukasz/u.log\": Input/output error\n"},
        LogFailureCase{"WriteThenClose", "", 6, "Input/output error", "one\ntw",
                       "pipmark: cannot write log file \"dir/Łukasz/u.log\": No space left on device\n"}),
    [](const ::testing::TestParamInfo<LogFailureCase>& param) { return param.param.name; });

// What a person sees where the display and the messages meet. On one
// terminal a message never continues the display's line: it starts on a line
// of its own. Elsewhere (stderr to a file or pipe) messages are as they are,
// and the display is the same either way.
struct TerminalCase {
    const char* name;
    bool shared;
    std::vector<ScriptedRead> script;
    std::string createFailure;
    std::size_t logRoom;
    std::string terminal;
};

void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }

const std::string kFull = "pipmark: cannot write log file \"u.log\": No space left on device\n";

std::vector<TerminalCase> terminalCases() {
    return {
        {"AfterDots", true, {bytes("one\ntwo\n"), bytes("three\n"), bytes("")}, "", 8, "..\n" + kFull + "."},
        {"AfterDotsElsewhere", false, {bytes("one\ntwo\n"), bytes("three\n"), bytes("")}, "", 8, ".." + kFull + "."},
        {"AfterHeading",
         true,
         {bytes(">>> Copying\n"), bytes("x\n"), bytes("")},
         "",
         12,
         "\n>>> Copying\n" + kFull + "."},
        {"AfterUnfinishedLine", true, {bytes("a\nb"), bytes("c\n"), bytes("")}, "", 3, ".\n" + kFull + "."},
        {"EachMessageAfterDots",
         true,
         {bytes("a\n"), bytes("b\n"), failure(5)},
         "",
         2,
         ".\n" + kFull + ".\n" + kReadFailed5 + "error 5"},
        {"OneBreakForTwoMessages",
         true,
         {bytes("a\n"), bytes("b"), failure(5)},
         "",
         2,
         ".\n" + kFull + kReadFailed5 + ".error 5"},
        {"NothingShownYet",
         true,
         {failure(5)},
         "Permission denied",
         SIZE_MAX,
         "pipmark: cannot create log file \"u.log\": Permission denied\n" + kReadFailed5 + "error 5"},
    };
}

class MessagesOnTheTerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(MessagesOnTheTerminal, StartOnALineOfTheirOwn) {
    const TerminalCase& c = GetParam();
    ScriptedSystem system(Platform::Posix, InputKind::Pipe, c.script);
    system.sharedTerminal = c.shared;
    system.createFailure = c.createFailure;
    system.logRoom = c.logRoom;
    EXPECT_EQ(runFilter(system, "u.log"), 1);
    EXPECT_EQ(system.terminal, c.terminal);
}

INSTANTIATE_TEST_SUITE_P(Cases, MessagesOnTheTerminal, ::testing::ValuesIn(terminalCases()),
                         [](const ::testing::TestParamInfo<TerminalCase>& param) { return param.param.name; });

// On Windows an existing log that is hidden or system is replaced like any
// other and keeps those attributes; a read-only one, or a folder, still fails
// with its message. The stand-in answers CreateFile as Windows does.
struct ReplaceCase {
    const char* name;
    unsigned long existing;
    std::vector<unsigned long> attempts;
    unsigned long after;
    bool created;
};

void PrintTo(const ReplaceCase& c, std::ostream* out) { *out << c.name; }

class WindowsReplacesTheLog : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(WindowsReplacesTheLog, KeepingHiddenAndSystem) {
    const ReplaceCase& c = GetParam();
    ScriptedSystem system(Platform::Windows, InputKind::Pipe,
                          {bytes("one\n>>> two\n"), failure(winerror::kBrokenPipe)});
    system.logAttributes = c.existing;
    EXPECT_EQ(runFilter(system, "u.log"), c.created ? 0 : 1);
    EXPECT_EQ(system.createAttempts, c.attempts);
    EXPECT_EQ(system.logAttributes, c.after);
    EXPECT_EQ(system.log, c.created ? "one\n>>> two\n" : "");
    EXPECT_EQ(system.errors, c.created ? "" : "pipmark: cannot create log file \"u.log\": error 5\n");
    EXPECT_EQ(system.console, ".\n>>> two");
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, WindowsReplacesTheLog,
    ::testing::Values(ReplaceCase{"NoFile", winattr::kInvalid, {winattr::kNormal}, winattr::kArchive, true},
                      ReplaceCase{"Plain", winattr::kArchive, {winattr::kNormal}, winattr::kArchive, true},
                      ReplaceCase{"Hidden",
                                  winattr::kHidden | winattr::kArchive,
                                  {winattr::kNormal, winattr::kHidden},
                                  winattr::kHidden | winattr::kArchive,
                                  true},
                      ReplaceCase{"System",
                                  winattr::kSystem,
                                  {winattr::kNormal, winattr::kSystem},
                                  winattr::kSystem | winattr::kArchive,
                                  true},
                      ReplaceCase{"HiddenSystem",
                                  winattr::kHidden | winattr::kSystem,
                                  {winattr::kNormal, winattr::kHidden | winattr::kSystem},
                                  winattr::kHidden | winattr::kSystem | winattr::kArchive,
                                  true},
                      ReplaceCase{"ReadOnly", winattr::kReadOnly, {winattr::kNormal}, winattr::kReadOnly, false},
                      ReplaceCase{"HiddenReadOnly",
                                  winattr::kHidden | winattr::kReadOnly,
                                  {winattr::kNormal},
                                  winattr::kHidden | winattr::kReadOnly,
                                  false},
                      ReplaceCase{"HiddenFolder",
                                  winattr::kHidden | winattr::kDirectory,
                                  {winattr::kNormal},
                                  winattr::kHidden | winattr::kDirectory,
                                  false}),
    [](const ::testing::TestParamInfo<ReplaceCase>& param) { return param.param.name; });

// A console write that fails stops the display for good, even when the
// console would take later writes again: no display with a hole in it. The
// log, the reading and the status do not depend on the console.
TEST(Console, ThatFailsAndRecoversStaysStopped) {
    ScriptedSystem system(Platform::Posix, InputKind::Pipe,
                          {bytes("one\n"), bytes(">>> two\n"), bytes("three\n"), bytes("four"), bytes("")});
    system.failingConsoleWrite = 1;
    EXPECT_EQ(runFilter(system, "u.log"), 0);
    EXPECT_EQ(system.console, ".");
    EXPECT_EQ(system.log, "one\n>>> two\nthree\nfour\n");
    EXPECT_EQ(system.errors, "");
    EXPECT_EQ(system.unread(), 0U);
}

// A stop request during the last console write must find the log closed: the
// log is finished and closed, and logClosed called, before that write.
TEST(Ending, LogIsClosedBeforeTheLastConsoleWrite) {
    ScriptedSystem system(Platform::Posix, InputKind::Pipe, {bytes("a\nb"), bytes("")});
    EXPECT_EQ(runFilter(system, "u.log"), 0);
    ASSERT_GE(system.events.size(), 4U);
    const std::vector<std::string> last(system.events.end() - 4, system.events.end());
    EXPECT_EQ(last, (std::vector<std::string>{"log", "close", "closed", "console"}));
    EXPECT_EQ(system.log, "a\nb\n");
    EXPECT_EQ(system.console, "..");
}

// A stop request that cuts a log write short (the log did not take it in
// time) ends the run there: the message, the log closed, status 1, and
// neither more input read nor more display shown.
struct StoppedCase {
    const char* name;
    std::vector<ScriptedRead> script;
    std::size_t stoppedLogWrite;
    std::string log;
    std::string console;
    std::size_t unread;
};

void PrintTo(const StoppedCase& c, std::ostream* out) { *out << c.name; }

class StopCutsALogWriteShort : public ::testing::TestWithParam<StoppedCase> {};

TEST_P(StopCutsALogWriteShort, EndsTheRunThere) {
    const StoppedCase& c = GetParam();
    ScriptedSystem system(Platform::Posix, InputKind::Pipe, c.script);
    system.stoppedLogWrite = c.stoppedLogWrite;
    EXPECT_EQ(runFilter(system, "u.log"), 1);
    EXPECT_EQ(system.log, c.log);
    EXPECT_EQ(system.console, c.console);
    EXPECT_EQ(system.errors,
              "pipmark: cannot finish log file \"u.log\": a write was still waiting 2 seconds after the stop request; "
              "the log is incomplete\n");
    EXPECT_EQ(system.unread(), c.unread);
    EXPECT_FALSE(system.logOpen);
    ASSERT_GE(system.events.size(), 3U);
    const std::vector<std::string> last(system.events.end() - 3, system.events.end());
    EXPECT_EQ(last, (std::vector<std::string>{"log", "error", "close"}));
}

INSTANTIATE_TEST_SUITE_P(
    Ending, StopCutsALogWriteShort,
    ::testing::Values(
        StoppedCase{"MidInput", {bytes("one\n"), bytes("two\n"), bytes("three\n"), bytes("")}, 1, "one\n", ".", 2},
        StoppedCase{"LastLineEnd", {bytes("one\nt"), bytes("")}, 1, "one\nt", ".", 0}),
    [](const ::testing::TestParamInfo<StoppedCase>& param) { return param.param.name; });

// A message waits until the log has caught up with the input read: written
// to a stalled standard error before, it would keep a stop request out (the
// request waits for the log to catch up). The read error's comes after the
// log is closed.
TEST(Ending, MessagesWaitUntilTheLogHasCaughtUp) {
    ScriptedSystem system(Platform::Posix, InputKind::Pipe, {bytes("a\n"), bytes("b\n"), failure(5)});
    system.logRoom = 2;
    EXPECT_EQ(runFilter(system, "u.log"), 1);
    EXPECT_EQ(system.events,
              (std::vector<std::string>{"create", "caught-up", "read", "behind", "log", "caught-up", "console", "read",
                                        "behind", "log", "caught-up", "error", "console", "read", "behind", "close",
                                        "closed", "error", "console"}));
    EXPECT_EQ(system.errors, kFull + kReadFailed5);
}

// The log is refused when it is a standard stream's own file, told by the
// file's identity as each system answers: Windows with the volume, Wine
// without it for the standard streams a Linux shell hands it.
struct IdentityCase {
    const char* name;
    FileIdentity stream;
    FileIdentity log;
    bool same;
};

void PrintTo(const IdentityCase& c, std::ostream* out) { *out << c.name; }

class LogAsAStandardStream : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(LogAsAStandardStream, ByTheFilesIdentity) {
    const IdentityCase& c = GetParam();
    EXPECT_EQ(sameFile(c.stream, c.log), c.same);
    EXPECT_EQ(sameFile(c.log, c.stream), c.same);
}

INSTANTIATE_TEST_SUITE_P(
    Identity, LogAsAStandardStream,
    ::testing::Values(IdentityCase{"WindowsSameFile", {0x5a00, 0, 0xa725}, {0x5a00, 0, 0xa725}, true},
                      IdentityCase{"WindowsSameIndexOnAnotherVolume", {0x5b00, 0, 0xa725}, {0x5a00, 0, 0xa725}, false},
                      IdentityCase{"WindowsAnotherFile", {0x5a00, 0, 0xa726}, {0x5a00, 0, 0xa725}, false},
                      IdentityCase{"WindowsLongIdsDiffer", {0x5a00, 1, 0xa725}, {0x5a00, 2, 0xa725}, false},
                      IdentityCase{"WineVolumeUnknownSameFile", {0, 0, 0xa725}, {0x5a00, 0, 0xa725}, true},
                      IdentityCase{"WineVolumeUnknownAnotherFile", {0, 0, 0xa726}, {0x5a00, 0, 0xa725}, false}),
    [](const ::testing::TestParamInfo<IdentityCase>& param) { return param.param.name; });

// A log failure's message is owed to the system from the failure until the
// run says it: a stop request that ends the process when the log has caught
// up (or is closed) finds it there and says it. Said once either way; the
// path quoted, an empty one too.
struct OwedCase {
    const char* name;
    const char* logfile;
    std::string createFailure;
    std::size_t logRoom;
    std::string closeFailure;
    std::vector<std::string> owedWhenCaughtUp;
};

void PrintTo(const OwedCase& c, std::ostream* out) { *out << c.name; }

class FailureOwed : public ::testing::TestWithParam<OwedCase> {};

TEST_P(FailureOwed, UntilTheRunSaysIt) {
    const OwedCase& c = GetParam();
    ScriptedSystem system(Platform::Posix, InputKind::Pipe, {bytes("a\n"), bytes("b\n"), bytes("")});
    system.createFailure = c.createFailure;
    system.logRoom = c.logRoom;
    system.closeFailure = c.closeFailure;
    EXPECT_EQ(runFilter(system, c.logfile), 1);
    EXPECT_EQ(system.owedWhenCaughtUp, c.owedWhenCaughtUp);
    std::string said;
    for (const std::string& owed : c.owedWhenCaughtUp)
        if (said.empty()) said = owed;
    EXPECT_EQ(system.errors, said);
    EXPECT_EQ(system.owed, "");
    EXPECT_EQ(system.console, "..");
}

const std::string kCreateEmpty = "pipmark: cannot create log file \"\": error 2\n";
const std::string kCloseFailed = "pipmark: cannot close log file \"u.log\": error 5\n";

INSTANTIATE_TEST_SUITE_P(
    Ending, FailureOwed,
    ::testing::Values(OwedCase{"CreateWithAnEmptyPath", "", "error 2", SIZE_MAX, "", {kCreateEmpty, "", "", ""}},
                      OwedCase{"Write", "u.log", "", 2, "", {"", "", kFull, ""}},
                      OwedCase{"Close", "u.log", "", SIZE_MAX, "error 5", {"", "", "", kCloseFailed}}),
    [](const ::testing::TestParamInfo<OwedCase>& param) { return param.param.name; });

}  // namespace
}  // namespace pipmark::testing
