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
//   holds FILE        says "holds FILE" when it has a handle (descriptor)
//                     open on FILE, else "holds no FILE"
//   spawn-holding FILE PROGRAM ARG...
//                     starts PROGRAM with ARGs as a program that inherits
//                     all it may would: holding FILE open, inheritable,
//                     and letting it inherit; ends with PROGRAM's status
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

// Whether the process holds a handle (descriptor) open on `path`.
bool holds(const std::string& path);

// PROGRAM (args[0]) with its arguments, started with `path` open and
// inheritable, inheriting what it may; its exit status, or -1.
int spawnHolding(const std::string& path, const std::vector<std::string>& args);

// The whole program on arguments as UTF-8; returns the exit status.
int runTestCommand(const std::vector<std::string>& args);

}  // namespace pipmark::testing
