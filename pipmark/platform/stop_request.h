// How a stop request that arrives on a thread of its own (Windows runs the
// console control handler so) is carried out while the main thread may be
// blocked in a read or a write: decided here, in portable code, so that
// native tests can play the main thread with a stand-in whose reads and
// writes block until cancelled.
//
// The main thread ends the process itself at its next read, when the log
// holds everything read. The stopping thread cuts a read or a console write
// short to get it there, but never a write of the log: only while it holds
// the log (the main thread is not between a read and its log write). Should
// the main thread stay away (a console write that ignores cancellation), the
// stopping thread finishes the log itself after a grace period. Should the
// main thread stay in a log write instead, the write is given up after
// kStopWaitSeconds: the main thread then ends the run with status 1. Should
// even that not happen, the stopping thread ends the process with status 1
// by kStopEndSeconds.
//
// In the run mode the command shares the console and gets the same event:
// the main thread reads its output on, and ends the process with the
// command's status once it has ended. The stopping thread does not cut the
// main thread's reads short then: it finishes the log itself at the grace
// period, kCommandStopWaitMs, should the command not have ended by then.
#pragma once

#include "platform/system.h"

namespace pipmark {

// The stopping thread's times, in milliseconds after the stop request: it
// finishes the log itself once the main thread has stayed away from it for
// the grace period, gives the main thread's log write up at kStopWaitSeconds,
// and ends the process by kStopEndSeconds, the last of it left to its message.
inline constexpr int kStopStepMs = 50;
inline constexpr int kStopGraceMs = 1000;
inline constexpr int kStopGiveUpMs = kStopWaitSeconds * 1000;
inline constexpr int kStopMessageMs = 500;
inline constexpr int kStopEndMs = kStopEndSeconds * 1000 - kStopMessageMs;
static_assert(kStopGraceMs < kStopGiveUpMs && kStopGiveUpMs < kStopEndMs);
static_assert(kStopGraceMs == kCommandStopWaitMs, "the run mode's command gets the grace period");

// What the stopping thread may do to the main thread and the process.
class MainThreadControl {
public:
    virtual ~MainThreadControl() = default;
    // Keeps the main thread out of the stretch from a read to its log write;
    // false while it is in that stretch.
    virtual bool holdLog() = 0;
    virtual void releaseLog() = 0;
    // Cuts the main thread's blocked read or write short.
    virtual void cancelIo() = 0;
    // Run mode: the main thread reads the command's output on; its reads
    // are not cut short.
    virtual bool readsOn() = 0;
    // Finishes the log (the LF of an unfinished last line, the close) and
    // ends the process as stopped, without blocking the caller; the log stays
    // held.
    virtual void finishLog() = 0;
    // From now on the main thread's log writes give up (LogWrite::Stopped).
    virtual void giveUpLog() = 0;
    // The main thread has given up a log write and ends the run itself.
    virtual bool mainGaveUp() = 0;
    virtual void pause() = 0;           // about kStopStepMs
    virtual long long elapsedMs() = 0;  // since the stop request
    // Ends the process with status 1, within kStopMessageMs; `tell`: with
    // the message that the log is incomplete.
    virtual void endIncomplete(bool tell) = 0;
};

// The stopping thread's part, from the stop request to the end of the process.
void carryOutStop(MainThreadControl& main);

// What the console control handler does with an event. Ctrl+C (interrupt)
// reaches the whole pipeline or the command too: reading goes on. Any other
// (Ctrl+Break, closing the window, logoff, shutdown): once the filter's log
// is closed nothing is left to finish, and the process ends at once, even in
// a console write that blocks; else the first event's handler carries the
// stop out (in the run mode also after the log is closed, while the main
// thread waits for the command), and a later one waits for it to.
enum class ConsoleEventAction { KeepReading, EndNow, CarryOutStop, LeaveToTheFirst };
ConsoleEventAction consoleEventAction(bool interrupt, bool first, bool logDone, bool runMode);

}  // namespace pipmark
