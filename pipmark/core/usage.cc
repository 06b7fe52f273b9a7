#include "core/usage.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "project_version.h"

namespace pipmark {
namespace {

#ifdef _WIN32
constexpr bool onWindows = true;
#else
constexpr bool onWindows = false;
#endif

constexpr const char* usageText =
    "Usage: update-command 2>&1 | pipmark [LOGFILE]\n"
    "       pipmark [LOGFILE] -- COMMAND [ARG ...]\n"
    "       pipmark --help | --version\n"
    "\n"
    "Copies every line of standard input to LOGFILE (default \"update.log\" in the\n"
    "working directory, replaced on each run) and shows one dot per line on the\n"
    "console; heading lines, those beginning with \">>> \", are shown in full.\n"
    "Lines end at LF, CR LF or a lone CR. With -- COMMAND, pipmark runs the\n"
    "command itself (no shell), its standard output and error being the input,\n"
    "and ends with the command's status.\n"
    "\n"
    // The manual page's EXIT STATUS less its asides in brackets, word for word:
    // the help test compares them.
    "Exit status:\n"
    "  0  The log is complete.\n"
    "  1  The log is not complete: it could not be created, written or closed,\n"
    "     reading the input failed, or a stop request came while the log did not\n"
    "     take the writes. The reason is on standard error.\n";

// How an ended run's status reads on each system: the manual page of each
// system says only its own (packaging/package.cmake).
constexpr const char* endedPosix =
    "  Ended by SIGTERM or SIGHUP, pipmark ends as killed by that signal: status\n"
    "  143 or 129 in a shell.\n"
    "  With a command, pipmark ends with the command's status when the command\n"
    "  ran to its end and the log is complete, and when the command failed,\n"
    "  whatever became of the log (its failure is on standard error); a command\n"
    "  ended by signal N gives 128+N: by SIGINT, SIGTERM or SIGHUP pipmark itself\n"
    "  ends by that signal once the log is finished. pipmark's own failures have\n"
    "  statuses of their own, as those of env and timeout:\n";
constexpr const char* endedWindows =
    "  Ended by Ctrl+Break, closing the console window, logoff or shutdown:\n"
    "  0xC000013A (-1073741510 as an errorlevel).\n"
    "  With a command, pipmark ends with the command's status when the command\n"
    "  ran to its end and the log is complete, and when the command failed,\n"
    "  whatever became of the log (its failure is on standard error); the exit\n"
    "  code as it is, NTSTATUS codes too (0xC000013A after Ctrl+C). pipmark's own\n"
    "  failures have statuses of their own, as those of env and timeout:\n"
    "  124  An argument for a batch file holds a character that cmd acts on; the\n"
    "       batch file did not run.\n";
constexpr const char* ownFailures =
    "  125  The command succeeded but the log is not complete, a stop request came\n"
    "       while the log did not take the writes, no command follows --, a --\n"
    "       comes later than the second argument, or the command could not be\n"
    "       started or waited for.\n"
    "  126  The command was found but cannot be run.\n"
    "  127  The command was not found.\n";
constexpr const char* stopPosix =
    "  A stop request (SIGINT, SIGTERM or SIGHUP) that the command's process\n"
    "  group has not answered by ending within 1 second ends pipmark as killed by\n"
    "  that signal, the group killed first.\n"
    "\n";
constexpr const char* stopWindows =
    "  A stop request that the command has not answered by ending within 1\n"
    "  second ends pipmark with 0xC000013A.\n"
    "\n";

// The rest of the reference is in one place: the manual page, which the
// Windows package ships rendered as USER-GUIDE.txt.
constexpr const char* firstArgumentPosix =
    "--help (or -h) and --version count only as the first argument; a log\n"
    "file of that name is given as ./--help.\n"
    "\n"
    "The whole reference: man pipmark (the manual page pipmark.1)\n";
constexpr const char* firstArgumentWindows =
    "--help (or -h, /?) and --version count only as the first argument; a log\n"
    "file of that name is given as .\\--help.\n"
    "\n"
    "The whole reference: USER-GUIDE.txt, beside pipmark.exe in its package\n";

bool isHelp(std::string_view arg) { return arg == "--help" || arg == "-h" || (onWindows && arg == "/?"); }

}  // namespace

int answerHelpOrVersion(const std::vector<std::string>& args, std::FILE* out, std::FILE* errors) {
    if (args.size() < 2) return -1;
    const std::string_view arg = args[1];
    if (arg == "--version") {
        std::fprintf(out, "pipmark %s\n", PROJECT_VERSION_TEXT);
    } else if (isHelp(arg)) {
        std::fputs(usageText, out);
        std::fputs(onWindows ? endedWindows : endedPosix, out);
        std::fputs(ownFailures, out);
        std::fputs(onWindows ? stopWindows : stopPosix, out);
        std::fputs(onWindows ? firstArgumentWindows : firstArgumentPosix, out);
    } else {
        return -1;
    }
    if (std::fflush(out) != 0 || std::ferror(out) != 0) {
        std::fprintf(errors, "pipmark: cannot write to standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace pipmark
