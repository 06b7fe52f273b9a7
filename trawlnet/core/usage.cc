#include "core/usage.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/report.h"
#include "project_version.h"

namespace trawlnet {
namespace {

#ifdef _WIN32
constexpr bool windows = true;
#else
constexpr bool windows = false;
#endif

constexpr const char* usage_text =
    "Usage: trawlnet [NETWORK-LIST-FILE [DEVICE-LIST-FILE]]\n"
    "       trawlnet --tries N [NETWORK-LIST-FILE [DEVICE-LIST-FILE]]\n"
    "       trawlnet --help | --version\n"
    "\n"
    "Finds Lantronix devices on the local IPv4 networks: sends one UDP discovery\n"
    "query (port 30718) to the broadcast address of each network, at most five, and\n"
    "lists the address of every device that answers within one to two seconds.\n"
    "\n"
    "  --tries N          send the query N times (1 to 3, default 1), 250 ms apart,\n"
    "                     and list each device once per network: for a network\n"
    "                     that loses datagrams; only as the first argument\n"
    "  NETWORK-LIST-FILE  the networks to search, a line each: LABEL : ADDRESS MASK\n"
    "                     (e.g. \"LAN 1 : 192.168.10.20 255.255.255.0\"); without it,\n"
    "                     or when it names none, the networks of the system's\n"
    "                     adapters\n"
    "  DEVICE-LIST-FILE   where the devices go (created or emptied); without it they\n"
    "                     are listed on the console\n"
    "\n"
    // The manual page's EXIT STATUS less its asides in brackets, word for word:
    // the help test compares them.
    "Exit status:\n"
    "  0  The run completed, also when the console was closed or broken on the way.\n"
    "  1  Something failed, and standard error or the console says what:\n"
    "     - the value of --tries is not 1, 2 or 3, or there is none: nothing is read\n"
    "       or sent;\n"
    "     - the socket library does not start;\n"
    "     - the network list file cannot be opened or read: nothing is sent and no\n"
    "       device list file is made;\n"
    "     - the adapter list cannot be read or held: nothing is sent;\n"
    "     - a socket cannot be made, or the wait for a reply or its reading fails:\n"
    "       the run ends, and the devices found up to then are still listed;\n"
    "     - the device list file cannot be created, written or closed: the devices\n"
    "       not known to be in it go to the console, and the run completes;\n"
    "     - the devices were meant for the console and it is broken.\n"
    "  2  The run completed, but not as the network list file named: a line of it\n"
    "     that names a network, or looks like one, was not searched, a network's\n"
    "     query could not be sent, or a device answered from an address that is a\n"
    "     host of no network searched, and is not listed. Standard error names\n"
    "     each cause. When something failed as well, the status is 1.\n"
    "\n";

// The rest of the reference is in one place: the manual page, which the
// Windows package ships rendered as USER-GUIDE.txt.
constexpr const char* first_argument_posix =
    "--help (or -h) and --version count only as the first argument; a file of that\n"
    "name is given as ./--help.\n"
    "\n"
    "The whole reference: man trawlnet (the manual page trawlnet.1)\n";
constexpr const char* first_argument_windows =
    "--help (or -h, /?) and --version count only as the first argument; a file of\n"
    "that name is given as .\\--help.\n"
    "\n"
    "The whole reference: USER-GUIDE.txt, beside trawlnet.exe in its package\n";

bool is_help(std::string_view arg) { return arg == "--help" || arg == "-h" || (windows && arg == "/?"); }

}  // namespace

int take_finder_options(const std::vector<std::string>& args, finder_command* command, std::FILE* errors) {
    command->tries = fewest_tries;
    command->args = args;
    if (args.size() < 2 || args[1] != "--tries") return -1;
    if (args.size() < 3) {
        std::fprintf(errors, "trawlnet: --tries needs a number after it: 1, 2 or 3\n");
        return 1;
    }
    const std::string& value = args[2];
    if (value.size() != 1 || value[0] < '0' + fewest_tries || value[0] > '0' + most_tries) {
        std::fprintf(errors, "trawlnet: --tries takes 1, 2 or 3, not \"%s\"\n", path_text(value).c_str());
        return 1;
    }
    command->tries = value[0] - '0';
    command->args.erase(command->args.begin() + 1, command->args.begin() + 3);
    return -1;
}

int answer_help_or_version(const std::vector<std::string>& args, std::FILE* out, std::FILE* errors) {
    if (args.size() < 2) return -1;
    const std::string_view arg = args[1];
    if (arg == "--version") {
        std::fprintf(out, "trawlnet %s\n", PROJECT_VERSION_TEXT);
    } else if (is_help(arg)) {
        std::fputs(usage_text, out);
        std::fputs(windows ? first_argument_windows : first_argument_posix, out);
    } else {
        return -1;
    }
    if (std::fflush(out) != 0 || std::ferror(out) != 0) {
        std::fprintf(errors, "trawlnet: cannot write to standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace trawlnet
