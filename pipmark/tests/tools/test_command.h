// A stand-in for an update command in pipmark's end-to-end tests of the run
// mode, built for each system the tests run on. Its first argument says
// what it does:
//   args ARG...       each further argument on a line of its own, in hex
//                     (UTF-8 on Windows), so that a test compares bytes
//   exit N            ends with status N (on Windows the 32-bit exit code,
//                     NTSTATUS values too: 3221225786 is 0xC000013A)
//   raise N           raises signal N (POSIX: ends as killed by it)
//   interleave N      N lines, "out I" on standard output and "err I" on
//                     standard error in turn, each written at once
//   touch FILE        makes FILE, then ends with status 0
//   wait FILE         says "waiting", then waits (at most 60 s) until FILE
//                     exists, says "done" and ends with status 0
//   set-apart         says "set apart" when it runs in a process group of
//                     its own (POSIX) or in a job object (Windows), else
//                     "not set apart"
#pragma once

#include <string>
#include <vector>

namespace pipmark::testing {

// The system's part: unbuffered bytes on standard output or error.
void writeOut(const std::string& bytes);
void writeErr(const std::string& bytes);

// Whether the process runs in a process group of its own (POSIX: it is
// the group's leader) or in a job object (Windows).
bool setApart();

// The whole program on arguments as UTF-8; returns the exit status.
int runTestCommand(const std::vector<std::string>& args);

}  // namespace pipmark::testing
