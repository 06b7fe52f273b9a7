#include "core/usage.h"

#include <cerrno>
#include <cstring>
#include <string_view>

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
    "       trawlnet --help | --version\n"
    "\n"
    "Finds Lantronix devices on the local IPv4 networks: sends one UDP discovery query\n"
    "(port 30718) to the broadcast address of each network, at most five, and lists the\n"
    "address of every device that answers within one to two seconds.\n"
    "\n"
    "  NETWORK-LIST-FILE  the networks to search, a line each: LABEL : ADDRESS MASK\n"
    "                     (e.g. \"LAN 1 : 192.168.10.20 255.255.255.0\"); without it, or\n"
    "                     when it names none, the networks of the system's adapters\n"
    "  DEVICE-LIST-FILE   where the devices go (created or emptied); without it they\n"
    "                     are listed on the console\n"
    "\n"
    "Exit status: 0 after a complete run; 1 when something failed (the network list file\n"
    "cannot be read, a socket cannot be made or a reply read, the device list cannot be\n"
    "written whole): the reason is on standard error.\n"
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
