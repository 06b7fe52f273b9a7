#pragma once

#include <string>

namespace pipmark {

// Copies every line of standard input to the log file `logfile` and shows the
// progress display on the console, to the end of the input. Returns false
// when the log is incomplete (it could not be created, written or closed);
// that failure is reported once on standard error.
bool tee(const std::string& logfile);

}  // namespace pipmark
