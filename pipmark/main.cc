// pipmark: the progress filter at the end of an update command's pipe.
// Usage: update-command | pipmark [logfile]

#include <string>

#include "core/tee.h"
#include "core/usage.h"
#include "platform/io.h"

int main(int argc, char** argv) {
    if (const int status = pipmark::answerHelpOrVersion(argc, argv, stdout, stderr); status >= 0) return status;
    const std::string logfile = argc > 1 ? argv[1] : "update.log";
    pipmark::io::prepare();
    return pipmark::tee(logfile) ? 0 : 1;
}
