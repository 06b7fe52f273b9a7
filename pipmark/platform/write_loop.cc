#include "platform/write_loop.h"

#include <algorithm>

namespace pipmark {

WriteStep judgeWrite(Platform platform, const RawWrite& answer) {
    if (answer.ok) {
        if (answer.wrote > 0) return WriteStep::Progress;
        // write(2) takes no byte only when interrupted; WriteFile that takes
        // none has failed.
        return platform == Platform::Posix ? WriteStep::Retry : WriteStep::Failure;
    }
    if (platform == Platform::Posix) {
        if (answer.error == posixerror::kEINTR) return WriteStep::Retry;
        // EAGAIN: a pipe, FIFO or terminal opened non-blocking that is full.
        return answer.error == posixerror::kEAGAIN ? WriteStep::Wait : WriteStep::Failure;
    }
    // Cut short by a stop request (CancelSynchronousIo): the loop decides
    // whether it is overdue.
    return answer.error == winerror::kOperationAborted ? WriteStep::Retry : WriteStep::Failure;
}

LogWrite writeLoop(RawOutput& output, Platform platform, const char* data, std::size_t size, unsigned long& error) {
    while (size > 0) {
        if (output.stopOverdue()) return LogWrite::Stopped;
        const RawWrite answer = output.write(data, size);
        const WriteStep step = judgeWrite(platform, answer);
        // Bytes taken by a write that was then cut short are not written again.
        const std::size_t taken = std::min(answer.wrote, size);
        data += taken;
        size -= taken;
        switch (step) {
            case WriteStep::Progress:
            case WriteStep::Retry:
                break;
            case WriteStep::Wait:
                output.waitWritable();
                break;
            case WriteStep::Failure:
                error = answer.error;
                return LogWrite::Failed;
        }
    }
    return LogWrite::Done;
}

}  // namespace pipmark
