#include "platform/system.h"

namespace pipmark {

std::string warningText(std::string_view verb, std::string_view what, std::string_view reason) {
    std::string text = "pipmark: cannot ";
    text.append(verb).append(" ").append(what).append(": ").append(reason).append("\n");
    return text;
}

std::string warningText(std::string_view verb, std::string_view what, std::string_view path, std::string_view reason) {
    std::string text = "pipmark: cannot ";
    text.append(verb).append(" ").append(what).append(" \"").append(path).append("\": ");
    text.append(reason).append("\n");
    return text;
}

std::string stoppedReason() {
    return "a write was still waiting " + std::to_string(kStopWaitSeconds) +
           " seconds after the stop request; the log is incomplete";
}

std::string stillRunningReason() {
    static_assert(kCommandStopWaitMs == 1000, "the text says 1 second");
    return "it was still running 1 second after the stop request";
}

std::string groupStillRunningReason(const std::string& names) {
    static_assert(kCommandStopWaitMs == 1000, "the text says 1 second");
    std::string text = "its process group was still running 1 second after the stop request";
    if (!names.empty()) text.append(" (").append(names).append(")");
    return text + "; ended it with SIGKILL";
}

std::string jobStillRunningReason(const std::string& names) {
    static_assert(kCommandStopWaitMs == 1000, "the text says 1 second");
    std::string text = "it or what it started was still running 1 second after the stop request";
    if (!names.empty()) text.append(" (").append(names).append(")");
    return text + "; ended them";
}

std::string missingInterpreterReason() { return "the interpreter that its #! line names was not found"; }

std::string withoutInserts(std::string text) {
    for (std::size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at)) {
        text.replace(at, 2, at == 0 ? "The file" : "the file");
    }
    return text;
}

std::string refusedArgumentReason() {
    return " holds one of % ! ^ & | < > ( ) \" or a line break, which cmd.exe would act on";
}

void warn(System& system, std::string_view verb, std::string_view what, std::string_view reason) {
    system.writeError(warningText(verb, what, reason));
}

}  // namespace pipmark
