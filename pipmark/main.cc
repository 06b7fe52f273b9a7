// pipmark: the progress filter at the end of an update command's pipe.
// Usage: update-command | pipmark [logfile]

#include <string>
#include <vector>

#include "core/tee.h"
#include "core/usage.h"
#include "platform/entry.h"
#include "platform/system.h"

int pipmark::run(const std::vector<std::string>& args) {
    if (const int status = answerHelpOrVersion(args, stdout, stderr); status >= 0) return status;
    const std::string logfile = args.size() > 1 ? args[1] : "update.log";
    return runFilter(realSystem(), logfile);
}
