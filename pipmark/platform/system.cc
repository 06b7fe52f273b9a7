#include "platform/system.h"

namespace pipmark {

void warn(System& system, std::string_view verb, std::string_view what, std::string_view path,
          std::string_view reason) {
    std::string text = "pipmark: cannot ";
    text.append(verb).append(" ").append(what);
    if (!path.empty()) text.append(" \"").append(path).append("\"");
    text.append(": ").append(reason).append("\n");
    system.writeError(text);
}

}  // namespace pipmark
