#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cancellable_system.h"
#include "platform/stop_request.h"
#include "platform/write_loop.h"

namespace pipmark::testing {
namespace {

// The write loop on scripted answers of write(2) or WriteFile: which bytes
// reach the log, how often it waits for room, and when it gives up.
struct ScriptedWrite {
    RawWrite answer;
    bool overdueAfter = false;  // a stop request becomes overdue meanwhile
};

class ScriptOutput : public RawOutput {
public:
    ScriptOutput(std::vector<ScriptedWrite> script, bool overdue) : script_(std::move(script)), overdue_(overdue) {}
    RawWrite write(const char* data, std::size_t size) override {
        if (next_ == script_.size()) {
            ADD_FAILURE() << "wrote again after the script's last answer";
            return {false, 0, 99999};
        }
        const ScriptedWrite& step = script_[next_++];
        taken.append(data, std::min(step.answer.wrote, size));
        overdue_ = overdue_ || step.overdueAfter;
        return step.answer;
    }
    void waitWritable() override { ++waits; }
    bool stopOverdue() override { return overdue_; }

    std::string taken;
    int waits = 0;

private:
    std::vector<ScriptedWrite> script_;
    std::size_t next_ = 0;
    bool overdue_;
};

struct WriteCase {
    const char* name;
    Platform platform;
    bool overdueAtStart;
    std::vector<ScriptedWrite> script;
    LogWrite result;
    std::string written;
    int waits;
    unsigned long error;
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

constexpr unsigned long kEPIPE = 32;
constexpr unsigned long kErrorNoData = 232;  // Windows: the pipe's reader has gone

RawWrite took(std::size_t n) { return {true, n, 0}; }
RawWrite failed(unsigned long error, std::size_t n = 0) { return {false, n, error}; }

std::vector<WriteCase> writeCases() {
    using posixerror::kEAGAIN, posixerror::kEINTR, winerror::kOperationAborted;
    const Platform posix = Platform::Posix, win = Platform::Windows;
    return {
        {"PosixPiecesAndInterruptions",
         posix,
         false,
         {{took(2)}, {failed(kEINTR)}, {took(0)}, {took(4)}},
         LogWrite::Done,
         "abcdef",
         0,
         0},
        {"PosixFullPipeWaitsForRoom",
         posix,
         false,
         {{took(3)}, {failed(kEAGAIN)}, {failed(kEAGAIN)}, {took(3)}},
         LogWrite::Done,
         "abcdef",
         2,
         0},
        {"PosixReaderGoneFails", posix, false, {{took(1)}, {failed(kEPIPE)}}, LogWrite::Failed, "a", 0, kEPIPE},
        {"PosixStopOverdueWhileWaiting",
         posix,
         false,
         {{took(2)}, {failed(kEAGAIN), true}},
         LogWrite::Stopped,
         "ab",
         1,
         0},
        {"OverdueBeforeAnyWrite", posix, true, {}, LogWrite::Stopped, "", 0, 0},
        {"WindowsCancelledWriteIsTriedAgainWithoutItsBytes",
         win,
         false,
         {{took(2)}, {failed(kOperationAborted, 1)}, {took(3)}},
         LogWrite::Done,
         "abcdef",
         0,
         0},
        {"WindowsCancelledOverdueWriteGivesUp",
         win,
         false,
         {{took(2)}, {failed(kOperationAborted), true}},
         LogWrite::Stopped,
         "ab",
         0,
         0},
        {"WindowsReaderGoneFails", win, false, {{failed(kErrorNoData)}}, LogWrite::Failed, "", 0, kErrorNoData},
        {"WindowsNothingTakenFails", win, false, {{took(0)}}, LogWrite::Failed, "", 0, 0},
    };
}

class WriteLoop : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteLoop, WritesAllOrSaysWhyNot) {
    const WriteCase& c = GetParam();
    ScriptOutput output(c.script, c.overdueAtStart);
    unsigned long error = 0;
    EXPECT_EQ(writeLoop(output, c.platform, "abcdef", 6, error), c.result);
    EXPECT_EQ(output.taken, c.written);
    EXPECT_EQ(output.waits, c.waits);
    EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Scripts, WriteLoop, ::testing::ValuesIn(writeCases()),
                         [](const ::testing::TestParamInfo<WriteCase>& param) { return param.param.name; });

// A stop request on Windows (Ctrl+Break, closing the console window, logoff,
// shutdown) while the main thread is blocked: in a read, in a console write
// or in a log write, each cut short by CancelSynchronousIo or deaf to it.
// The process always ends; with the log finished (0xC000013A) when the log
// takes the writes, else with status 1 and one message. A log write is never
// cut short before the stop request is overdue: that would lose or repeat
// bytes of a log that was only slow.
struct StopCase {
    const char* name;
    std::vector<std::string> reads;
    std::vector<Blocking> blocking;
    unsigned long status;
    std::string log;
    std::string console;
    bool toldIncomplete;
    std::size_t readsTaken;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

std::vector<StopCase> stopCases() {
    const Block cancel = Block::UntilCancelled, forGood = Block::ForGood;
    const std::vector<std::string> threeReads{"one\n", "two\nthr", "never\n"};
    return {
        {"ReadCutShort", {"one\nt"}, {{Operation::Read, 1, cancel}}, kStoppedStatus, "one\nt\n", ".", false, 1},
        {"ReadDeafToCancellation",
         {"one\nt"},
         {{Operation::Read, 1, forGood}},
         kStoppedStatus,
         "one\nt\n",
         ".",
         false,
         1},
        {"ConsoleWriteCutShort",
         threeReads,
         {{Operation::Console, 1, cancel}},
         kStoppedStatus,
         "one\ntwo\nthr\n",
         ".",
         false,
         2},
        {"ConsoleWriteDeafToCancellation",
         threeReads,
         {{Operation::Console, 1, forGood}},
         kStoppedStatus,
         "one\ntwo\nthr\n",
         ".",
         false,
         2},
        {"LogWriteCutShortWhenOverdue", threeReads, {{Operation::Log, 1, cancel}}, 1, "one\n", ".", true, 2},
        {"LogWriteDeafToCancellation", threeReads, {{Operation::Log, 1, forGood}}, 1, "one\n", ".", true, 2},
        {"LastLineEndThatTheLogDoesNotTake",
         {"one\nt"},
         {{Operation::Read, 1, cancel}, {Operation::Log, 1, cancel}},
         1,
         "one\nt",
         ".",
         true,
         1},
        {"LastConsoleWriteAfterTheLogIsClosed",
         {"one\nt"},
         {{Operation::Console, 1, forGood}},
         kStoppedStatus,
         "one\nt\n",
         ".",
         false,
         1},
    };
}

class StopRequestOnWindows : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopRequestOnWindows, EndsTheProcess) {
    const StopCase& c = GetParam();
    CancellableSystem system(c.reads, c.blocking);
    std::thread mainThread([&] { system.runMainThread(); });
    std::thread stopping([&] { system.requestStopOnceBlocked(); });
    mainThread.join();
    stopping.join();
    EXPECT_EQ(system.status, c.status);
    EXPECT_EQ(system.log, c.log);
    EXPECT_EQ(system.console, c.console);
    EXPECT_EQ(system.errors, c.toldIncomplete ? "pipmark: cannot finish log file \"u.log\": a write was still waiting "
                                                "2 seconds after the stop request; the log is incomplete\n"
                                              : "");
    EXPECT_EQ(system.readsTaken, c.readsTaken);
    for (const Cancellation& cut : system.cancellations) {
        EXPECT_FALSE(cut.landed && cut.operation == Operation::Log && cut.atMs < kStopGiveUpMs)
            << "a log write was cut short " << cut.atMs << " ms after the stop request, before it was overdue";
    }
}

// The run mode: the command got the console event too, and its output is
// read on. Should it not end, the stopping thread finishes the log at the
// grace period without having cut a read short, and says so.
TEST(StopRequestOnWindows, RunModeReadsTheCommandsOutputUntilTheGrace) {
    CancellableSystem system({"one\nt"}, {{Operation::Read, 1, Block::UntilCancelled}});
    system.runMode = true;
    std::thread mainThread([&] { system.runMainThread(); });
    std::thread stopping([&] { system.requestStopOnceBlocked(); });
    mainThread.join();
    stopping.join();
    EXPECT_EQ(system.status, kStoppedStatus);
    EXPECT_EQ(system.log, "one\nt\n");
    EXPECT_EQ(system.errors,
              "pipmark: cannot wait for command \"update\": it was still running 1 second after the stop request\n");
    EXPECT_EQ(system.readsTaken, 1u);
    for (const Cancellation& cut : system.cancellations)
        EXPECT_FALSE(cut.landed) << "a read of the command's output was cut short at " << cut.atMs << " ms";
}

INSTANTIATE_TEST_SUITE_P(Cases, StopRequestOnWindows, ::testing::ValuesIn(stopCases()),
                         [](const ::testing::TestParamInfo<StopCase>& param) { return param.param.name; });

// The console control handler's choice per event, as the manual tells it:
// Ctrl+C never stops the filter or the run; Ctrl+Break (or closing the
// window) after the filter's log is done ends the process at once, in the
// run mode it still waits for the command.
TEST(ConsoleEvent, WhatTheHandlerDoes) {
    struct Row {
        bool interrupt, first, logDone, runMode;
        ConsoleEventAction action;
    };
    using A = ConsoleEventAction;
    const Row rows[] = {
        {true, false, false, false, A::KeepReading},      {true, false, true, false, A::KeepReading},
        {true, false, true, true, A::KeepReading},        {false, true, false, false, A::CarryOutStop},
        {false, false, false, false, A::LeaveToTheFirst}, {false, true, true, false, A::EndNow},
        {false, false, true, false, A::EndNow},           {false, true, true, true, A::CarryOutStop},
        {false, true, false, true, A::CarryOutStop},      {false, false, true, true, A::LeaveToTheFirst},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(consoleEventAction(r.interrupt, r.first, r.logDone, r.runMode), r.action)
            << "interrupt " << r.interrupt << " first " << r.first << " logDone " << r.logDone << " runMode "
            << r.runMode;
    }
}

}  // namespace
}  // namespace pipmark::testing
