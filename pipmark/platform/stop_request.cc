#include "platform/stop_request.h"

namespace pipmark {

void carryOutStop(MainThreadControl& main) {
    bool finishing = false;
    while (!finishing && main.elapsedMs() < kStopGiveUpMs) {
        if (main.holdLog()) {
            if (main.elapsedMs() >= kStopGraceMs) {
                // Still not at its next read: stuck in a write that ignores
                // cancellation. The log holds everything read.
                main.finishLog();
                finishing = true;
            } else {
                if (!main.readsOn()) main.cancelIo();
                main.releaseLog();
            }
        }
        main.pause();
    }
    if (!finishing) main.giveUpLog();
    while (main.elapsedMs() < kStopEndMs) {
        // The blocked log write, not the main thread's message once it has given up.
        if (!finishing && !main.mainGaveUp()) main.cancelIo();
        main.pause();
    }
    main.endIncomplete(!main.mainGaveUp());
}

ConsoleEventAction consoleEventAction(bool interrupt, bool first, bool logDone, bool runMode) {
    if (interrupt) return ConsoleEventAction::KeepReading;
    if (logDone && !runMode) return ConsoleEventAction::EndNow;
    return first ? ConsoleEventAction::CarryOutStop : ConsoleEventAction::LeaveToTheFirst;
}

}  // namespace pipmark
