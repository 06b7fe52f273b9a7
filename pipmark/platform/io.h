// The filter's contact with the system: standard input as raw bytes, the
// console, the log file, and stop requests (SIGTERM/SIGHUP, or closing the
// console window), which end the process only at a moment when the log
// holds everything read. Interrupts (Ctrl+C) are ignored so that the end of
// the upstream command's output still reaches the log; a broken console pipe
// is reported by writeConsole instead of ending the process.
#pragma once

#include <cstddef>
#include <string>

namespace pipmark::io {

void prepare();

// Waits for input; returns the number of bytes read, 0 at the end of input,
// -1 when reading failed, with the system's text in `error`.
long readInput(char* buffer, std::size_t capacity, std::string& error);

// Writes all bytes to standard output; false once it is closed or broken.
bool writeConsole(const char* data, std::size_t size);

// The one log file of the process. On failure `reason` gets the system's
// text; after a failed write the log takes no more writes.
bool createLog(const std::string& path, std::string& reason);
bool writeLog(const char* data, std::size_t size, std::string& reason);
bool closeLog(std::string& reason);

// Brackets the stretches in which read bytes are not in the log yet; a stop
// request that comes meanwhile waits for logCaughtUp. When the process ends
// on a stop request, an unfinished last line (lineOpen) gets its LF first.
void logBehind();
void logCaughtUp(bool lineOpen);

}  // namespace pipmark::io
