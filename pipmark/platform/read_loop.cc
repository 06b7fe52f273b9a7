#include "platform/read_loop.h"

namespace pipmark {

ReadStep judgeRead(Platform platform, InputKind kind, const RawRead& answer) {
    if (answer.ok) {
        if (answer.got > 0) return ReadStep::Data;
        // A producer's zero-length WriteFile reaches a Windows pipe's reader
        // as a successful read of 0 bytes; the pipe has not ended.
        return platform == Platform::Windows && kind == InputKind::Pipe ? ReadStep::Retry : ReadStep::End;
    }
    if (platform == Platform::Posix) {
        // EAGAIN: left non-blocking by someone else; the platform waits before reading again.
        const bool again = answer.error == posixerror::kEINTR || answer.error == posixerror::kEAGAIN;
        return again ? ReadStep::Retry : ReadStep::Failure;
    }
    switch (answer.error) {
        case winerror::kBrokenPipe:  // the writer closed its end
        case winerror::kHandleEof:
            return ReadStep::End;
        case winerror::kOperationAborted:  // cut short by Ctrl+C or a stop request
            return ReadStep::Retry;
        default:
            return ReadStep::Failure;
    }
}

long readLoop(RawInput& input, Platform platform, InputKind kind, char* buffer, std::size_t capacity,
              unsigned long& error) {
    for (;;) {
        const RawRead answer = input.read(buffer, capacity);
        switch (judgeRead(platform, kind, answer)) {
            case ReadStep::Data:
                return static_cast<long>(answer.got);
            case ReadStep::Retry:
                continue;
            case ReadStep::End:
                return 0;
            case ReadStep::Failure:
                error = answer.error;
                return -1;
        }
    }
}

}  // namespace pipmark
