// What one raw write of the log means (bytes taken, try again, wait,
// failure), and the loop that writes a whole buffer, decided here for both
// systems so that native tests can drive each platform's rules with
// scripted answers, as read_loop does for reads. The platform files supply
// the raw write (write(2) or WriteFile), the wait and the stop request's
// deadline, and call writeLoop.
#pragma once

#include <cstddef>

#include "platform/read_loop.h"
#include "platform/system.h"

namespace pipmark {

// One raw write's answer: success with `wrote` bytes taken, or failure with
// the system's error number (errno, or GetLastError). A write cut short may
// still have taken some bytes.
struct RawWrite {
    bool ok = true;
    std::size_t wrote = 0;
    unsigned long error = 0;
};

enum class WriteStep { Progress, Retry, Wait, Failure };

WriteStep judgeWrite(Platform platform, const RawWrite& answer);

class RawOutput {
public:
    virtual ~RawOutput() = default;
    virtual RawWrite write(const char* data, std::size_t size) = 0;
    // Waits until the output may take bytes again, or a stop request's
    // deadline has passed.
    virtual void waitWritable() = 0;
    // A stop request came kStopWaitSeconds ago or longer.
    virtual bool stopOverdue() = 0;
};

// Writes all bytes: Done; Failed with the error number in `error`; or Stopped
// once a stop request is overdue, the rest unwritten.
LogWrite writeLoop(RawOutput& output, Platform platform, const char* data, std::size_t size, unsigned long& error);

}  // namespace pipmark
