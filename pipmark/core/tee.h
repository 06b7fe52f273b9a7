#pragma once

#include <string>
#include <vector>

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

// The run mode: the system's set-up as for the filter, then `command` (its
// name, then its arguments) started with its output as the filter's input.
// Returns the command's status when it ran to its end and the log is
// complete or the command failed; kStatusOwnFailure when it succeeded and
// the log is not complete; the status of a command that did not start
// (not found, cannot run, an argument refused); or, when a stop request
// came and the command did not end within kCommandStopWaitMs, the stop's own.
// A command ended by a stop signal ends the process by it (endInterrupted).
int runCommand(System& system, const std::string& logfile, const std::vector<std::string>& command);

}  // namespace pipmark
