#pragma once

#include <string>

#include "platform/system.h"

namespace pipmark {

// Copies every line of standard input to the log file `logfile` and shows the
// progress display on the console, to the end of the input. Returns false
// when the log is incomplete: it could not be created, written or closed,
// reading the input failed, or a stop request cut a log write short (the run
// then ends at once). Each failure is reported once on standard error.
bool tee(System& system, const std::string& logfile);

// The whole filter: the system's set-up (what fails is reported, and the
// filter goes on without it), then tee. Returns the exit status.
int runFilter(System& system, const std::string& logfile);

}  // namespace pipmark
