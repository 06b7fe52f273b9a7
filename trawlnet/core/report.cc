#include "core/report.h"

namespace trawlnet {

std::string on_file(std::string_view verb_what, const std::string& path) {
    std::string text(verb_what);
    text += " \"";
    text += path;
    text += '"';
    return text;
}

void warn_cannot(system_api& sys, const std::string& action, const std::string& reason, std::string_view consequence) {
    std::string line = "trawlnet: cannot ";
    line += action;
    line += ": ";
    line += reason;
    line += consequence;
    line += '\n';
    sys.write_error(line);
}

}  // namespace trawlnet
