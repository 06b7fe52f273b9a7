// What one raw read of standard input means (data, try again, end, failure),
// decided here for both systems so that native tests can drive each
// platform's read loop with scripted answers. The platform files supply the
// raw read (read(2) or ReadFile) and call readLoop.
#pragma once

#include <cstddef>

namespace pipmark {

// The few Windows error numbers the Windows read loop tells apart.
namespace winerror {
inline constexpr unsigned long kHandleEof = 38;
inline constexpr unsigned long kBrokenPipe = 109;
inline constexpr unsigned long kOperationAborted = 995;
}  // namespace winerror

// The few errno values the POSIX read loop tells apart; the platform file
// checks that they match its <cerrno>.
namespace posixerror {
inline constexpr unsigned long kEINTR = 4;
inline constexpr unsigned long kEAGAIN = 11;
}  // namespace posixerror

enum class Platform { Posix, Windows };

// What standard input is. On Windows a read that succeeds with 0 bytes ends a
// file or the console, but on a pipe it only means that the writer wrote 0
// bytes; a pipe ends with ERROR_BROKEN_PIPE.
enum class InputKind { Pipe, File, Console };

// One raw read's answer: success with `got` bytes, or failure with the
// system's error number (errno, or GetLastError).
struct RawRead {
    bool ok = true;
    std::size_t got = 0;
    unsigned long error = 0;
};

enum class ReadStep { Data, Retry, End, Failure };

ReadStep judgeRead(Platform platform, InputKind kind, const RawRead& answer);

class RawInput {
public:
    virtual ~RawInput() = default;
    virtual RawRead read(char* buffer, std::size_t capacity) = 0;
};

// Reads until there is data, the end or a failure: returns the number of
// bytes, 0 at the end, or -1 with the error number in `error`.
long readLoop(RawInput& input, Platform platform, InputKind kind, char* buffer, std::size_t capacity,
              unsigned long& error);

}  // namespace pipmark
