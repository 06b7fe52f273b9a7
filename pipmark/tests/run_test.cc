#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/arguments.h"
#include "core/tee.h"
#include "scripted_system.h"

namespace pipmark::testing {
namespace {

struct ArgumentsCase {
    std::vector<std::string> args;
    std::string logfile;
    std::vector<std::string> command;
    bool commandMissing;
    std::optional<std::string> extraWord{};
};

TEST(Arguments, TheRunModeStartsAtAnEarlyDoubleDash) {
    const std::vector<ArgumentsCase> cases{
        {{"pipmark"}, "update.log", {}, false},
        {{"pipmark", "u.log"}, "u.log", {}, false},
        {{"pipmark", "u.log", "ignored"}, "u.log", {}, false},
        // A -- past the second argument: never the filter, the first word too many named.
        {{"pipmark", "my", "log.log", "--", "x"}, "my", {}, false, "log.log"},
        {{"pipmark", "u.log", "a", "b", "--"}, "u.log", {}, false, "a"},
        {{"pipmark", "u.log", "", "--", "x"}, "u.log", {}, false, ""},
        {{"pipmark", "--"}, "--", {}, false},
        {{"pipmark", "--", "update", "-a"}, "update.log", {"update", "-a"}, false},
        {{"pipmark", "u.log", "--", "update", "--", ""}, "u.log", {"update", "--", ""}, false},
        {{"pipmark", "--", "--", "x"}, "update.log", {"--", "x"}, false},
        {{"pipmark", "./--", "--", "x"}, "./--", {"x"}, false},
        {{"pipmark", "u.log", "--"}, "u.log", {}, true},
    };
    for (const ArgumentsCase& c : cases) {
        const Invocation got = readArguments(c.args);
        std::string shown;
        for (const std::string& arg : c.args)
            shown += "[" + arg + "]";
        EXPECT_EQ(got.logfile, c.logfile) << shown;
        EXPECT_EQ(got.command, c.command) << shown;
        EXPECT_EQ(got.commandMissing, c.commandMissing) << shown;
        EXPECT_EQ(got.extraWord, c.extraWord) << shown;
    }
}

TEST(Arguments, TheExtraWordsMessageNamesIt) {
    EXPECT_EQ(extraWordMessage("log.log"),
              "pipmark: cannot run a command: \"log.log\" stands between the log file and --\n");
}

// The run mode on a scripted system: the command's start, its output (the
// script's reads), its end, and what pipmark makes of them.
struct RunCase {
    const char* name;
    void (*setUp)(ScriptedSystem&);
    int status;
    std::string log;
    std::string errors;
    std::vector<std::string> events;  // start, wait and stopped, in order, with create and close
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

const std::string kCreateFailed = "pipmark: cannot create log file \"u.log\": in use\n";
const std::string kLogFull = "pipmark: cannot write log file \"u.log\": No space left on device\n";

std::vector<RunCase> runCases() {
    const std::vector<std::string> ran{"create", "start", "close", "wait"};
    const std::string whole = "one\n>>> two\n";
    return {
        {"SuccessPassedOn", [](ScriptedSystem&) {}, 0, whole, "", ran},
        {"FailurePassedOn", [](ScriptedSystem& s) { s.commandStatus = 3; }, 3, whole, "", ran},
        {"HighStatusPassedOn", [](ScriptedSystem& s) { s.commandStatus = 255; }, 255, whole, "", ran},
        {"NtStatusPassedOn", [](ScriptedSystem& s) { s.commandStatus = static_cast<int>(0xC000013Au); },
         static_cast<int>(0xC000013Au), whole, "", ran},
        {"NotFound",
         [](ScriptedSystem& s) {
             s.commandStart = {false, kStatusNotFound, "find", "No such file"};
         },
         kStatusNotFound,
         "",
         "pipmark: cannot find command \"update\": No such file\n",
         {"create", "start", "close"}},
        {"CannotRun",
         [](ScriptedSystem& s) {
             s.commandStart = {false, kStatusCannotRun, "run", "Permission denied"};
         },
         kStatusCannotRun,
         "",
         "pipmark: cannot run command \"update\": Permission denied\n",
         {"create", "start", "close"}},
        {"LogRefusedAndNotFound",
         [](ScriptedSystem& s) {
             s.createFailure = "in use";
             s.commandStart = {false, kStatusNotFound, "find", "No such file"};
         },
         kStatusNotFound,
         "",
         kCreateFailed + "pipmark: cannot find command \"update\": No such file\n",
         {"create", "start", "close"}},
        {"LogRefusedCommandSucceeded", [](ScriptedSystem& s) { s.createFailure = "in use"; }, kStatusOwnFailure, "",
         kCreateFailed, ran},
        {"LogRefusedCommandFailed",
         [](ScriptedSystem& s) {
             s.createFailure = "in use";
             s.commandStatus = 3;
         },
         3, "", kCreateFailed, ran},
        {"LogFullCommandSucceeded", [](ScriptedSystem& s) { s.logRoom = 5; }, kStatusOwnFailure, "one\n>", kLogFull,
         ran},
        {"LogFullCommandKilled",
         [](ScriptedSystem& s) {
             s.logRoom = 5;
             s.commandStatus = 128 + 9;
         },
         128 + 9, "one\n>", kLogFull, ran},
        {"LogNotClosed", [](ScriptedSystem& s) { s.closeFailure = "I/O error"; }, kStatusOwnFailure, whole,
         "pipmark: cannot close log file \"u.log\": I/O error\n", ran},
        {"StopUnanswered",
         [](ScriptedSystem& s) { s.commandStatus = std::nullopt; },
         128 + 15,
         whole,
         "pipmark: cannot wait for command \"update\": it was still running 1 second after the stop request\n",
         {"create", "start", "close", "wait", "stopped"}},
        {"StopCutTheLogShort",
         [](ScriptedSystem& s) { s.stoppedLogWrite = 0; },
         kStatusOwnFailure,
         "",
         "pipmark: cannot finish log file \"u.log\": a write was still waiting 2 seconds after the stop request; the "
         "log is incomplete\n",
         {"create", "start", "close", "command ended"}},
    };
}

class RunMode : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunMode, EndsWithTheCommandsStatusUnlessPipmarkFailed) {
    const RunCase& c = GetParam();
    ScriptedSystem system(Platform::Posix, InputKind::Pipe, {bytes("one\n>>> t"), bytes("wo\r\n"), bytes("")});
    c.setUp(system);
    EXPECT_EQ(runCommand(system, "u.log", {"update", "--all", ""}), c.status);
    EXPECT_EQ(system.log, c.log);
    EXPECT_EQ(system.errors, c.errors);
    std::vector<std::string> steps;
    for (const std::string& event : system.events) {
        if (event == "create" || event == "start" || event == "close" || event == "wait" || event == "stopped" ||
            event == "command ended")
            steps.push_back(event);
    }
    EXPECT_EQ(steps, c.events);
    // A command waited for: the run's last step, after the log is closed,
    // is endInterrupted with the run's status (the process may end by the
    // signal that ended the command there).
    if (c.events.back() == "wait") {
        EXPECT_EQ(system.events.back(), "end " + std::to_string(c.status));
    } else {
        EXPECT_EQ(std::count_if(system.events.begin(), system.events.end(),
                                [](const std::string& e) { return e.starts_with("end "); }),
                  0);
    }
    EXPECT_EQ(system.command, (std::vector<std::string>{"update", "--all", ""}));
    // Read to its end and shown, once the command has started and no stop cut the log short.
    const bool readOn = std::find(c.events.begin(), c.events.end(), "wait") != c.events.end();
    EXPECT_EQ(system.console, readOn ? ".\n>>> two" : "");
    if (readOn) {
        EXPECT_EQ(system.unread(), 0u) << "the command's output was not read to its end";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RunMode, ::testing::ValuesIn(runCases()),
                         [](const ::testing::TestParamInfo<RunCase>& param) { return param.param.name; });

// The texts pipmark's messages are made of, as the manual gives them.
TEST(RunMode, ReasonTexts) {
    EXPECT_EQ(groupStillRunningReason("tool.sh 4242, sleep 4243"),
              "its process group was still running 1 second after the stop request (tool.sh 4242, sleep 4243); "
              "ended it with SIGKILL");
    EXPECT_EQ(groupStillRunningReason(""),
              "its process group was still running 1 second after the stop request; ended it with SIGKILL");
    EXPECT_EQ(jobStillRunningReason("cmd.exe 1204, tool.exe 1240"),
              "it or what it started was still running 1 second after the stop request (cmd.exe 1204, tool.exe 1240); "
              "ended them");
    EXPECT_EQ(missingInterpreterReason(), "the interpreter that its #! line names was not found");
    EXPECT_EQ(refusedArgumentReason(),
              " holds one of % ! ^ & | < > ( ) \" or a line break, which cmd.exe would act on");
    // Windows' texts with inserts: no literal %1 in a message.
    EXPECT_EQ(withoutInserts("%1 is not a valid Win32 application."), "The file is not a valid Win32 application.");
    EXPECT_EQ(withoutInserts("Cannot run %1 here: %1."), "Cannot run the file here: the file.");
    EXPECT_EQ(withoutInserts("Access is denied."), "Access is denied.");
}

// A read of the command's output that fails: said with what was read, and
// the run is incomplete unless the command failed itself.
TEST(RunMode, ReadFailureOfTheOutput) {
    ScriptedSystem system(Platform::Posix, InputKind::Pipe, {bytes("one\n"), failure(5)});
    EXPECT_EQ(runCommand(system, "u.log", {"update"}), kStatusOwnFailure);
    EXPECT_EQ(system.log, "one\n");
    EXPECT_EQ(system.errors, "pipmark: cannot read the command's output: error 5\n");
    EXPECT_EQ(system.console, ".error 5");
}

// The display is the filter's.
TEST(RunMode, ShowsTheOutputAsTheFilterDoes) {
    ScriptedSystem system(Platform::Windows, InputKind::Pipe,
                          {bytes("a\r"), bytes(""), bytes("\n>>> b\nc"), failure(winerror::kBrokenPipe)});
    EXPECT_EQ(runCommand(system, "u.log", {"update"}), 0);
    EXPECT_EQ(system.log, "a\n>>> b\nc\n");
    EXPECT_EQ(system.console, ".\n>>> b.");
}

}  // namespace
}  // namespace pipmark::testing
