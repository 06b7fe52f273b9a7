#include "core/report.h"

#include <cstdio>

namespace trawlnet {

std::string on_file(std::string_view verb_what, const std::string& path) {
    std::string text(verb_what);
    text += " \"";
    text += path;
    text += '"';
    return text;
}

void warn(system_api& sys, std::string_view text) {
    std::fflush(sys.console());
    std::string line = "trawlnet: ";
    line += text;
    line += '\n';
    sys.write_error(line);
}

void warn_cannot(system_api& sys, const std::string& action, const std::string& reason, std::string_view consequence) {
    std::string text = "cannot ";
    text += action;
    text += ": ";
    text += reason;
    text += consequence;
    warn(sys, text);
}

}  // namespace trawlnet
