// How the run mode's command is found and how its arguments are written for
// the system that starts it, decided here in portable code so that native
// tests can check the Windows rules (quoting, cmd.exe, the lookup) too. The
// platform files ask the file system and start the process.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/read_loop.h"

namespace pipmark {

// The files tried for the command NAME, in order, with the search path
// `path` (the PATH variable; nullopt when it is not set).
// POSIX, as execvp: a name with a slash as given; else each PATH entry that
// is a full path (never an empty or relative one, which execvp takes to be
// the working directory; without PATH, /bin and /usr/bin).
// Windows: a name with a path (\, / or a drive's colon) as given; else each
// PATH entry that is a full path (C:\..., \\server\...), never the working
// folder nor a relative entry. A name whose last part has no dot is tried
// with .com, .exe, .bat and .cmd in turn, in each place.
std::vector<std::string> commandCandidates(Platform platform, std::string_view name,
                                           const std::optional<std::string>& path);

// The first candidate that `isFile` finds (Windows: the lookup is ours, and
// CreateProcessW gets the full name), or nullopt.
std::optional<std::string> findCommand(const std::vector<std::string>& candidates,
                                       const std::function<bool(const std::string&)>& isFile);

// True when Windows runs `program` through cmd.exe: its name ends in .bat or
// .cmd, in any letter case, once trailing dots and blanks are taken off.
bool isBatchFile(std::string_view program);

// One argument written so that CommandLineToArgvW and the C runtime give
// back exactly `argument` (quotes, backslashes before them and at the end,
// blanks, tabs, empty strings).
std::string quoteWindowsArgument(std::string_view argument);

// The command line of a program started by its full name: the name in
// quotes (a path holds no quote), then each argument quoted as above.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& arguments);

// For a batch file: the index (from 0) of the first argument that holds a
// character cmd.exe acts on even inside quotes, or in the batch file's own
// use of %1 (% ! ^ & | < > " CR LF), or in a block of its own that the
// batch file puts it in (( ), as in `for %%d in (%~1) do`), or nullopt.
// Such an argument is refused rather than escaped: cmd's rules differ
// between its parsing of the command line and of each line of the batch
// file.
std::optional<std::size_t> argumentCmdActsOn(const std::vector<std::string>& arguments);

// cmd.exe's command line for a batch file: AutoRun skipped (/d), delayed
// expansion off (/v:off), and /s /c with the whole command in one more pair
// of quotes, which cmd takes off. Arguments that are empty or hold a blank
// or one of cmd's other separators (, ; = ( )) are quoted, the rest as
// given; call it only when argumentCmdActsOn found none.
std::string cmdCommandLine(std::string_view cmdProgram, std::string_view batchFile,
                           const std::vector<std::string>& arguments);

}  // namespace pipmark
