#include "platform/command_line.h"

#include <algorithm>
#include <cctype>

namespace pipmark {
namespace {

std::vector<std::string_view> splitPath(std::string_view path, char separator) {
    std::vector<std::string_view> entries;
    for (;;) {
        const std::size_t end = path.find(separator);
        entries.push_back(path.substr(0, end));
        if (end == std::string_view::npos) return entries;
        path.remove_prefix(end + 1);
    }
}

bool isWindowsSeparator(char c) { return c == '\\' || c == '/'; }

// C:\... or \\server\...: a folder that does not depend on the working folder.
bool isFullWindowsPath(std::string_view entry) {
    const bool drive = entry.size() >= 3 && std::isalpha(static_cast<unsigned char>(entry[0])) != 0 &&
                       entry[1] == ':' && isWindowsSeparator(entry[2]);
    const bool share = entry.size() >= 2 && isWindowsSeparator(entry[0]) && isWindowsSeparator(entry[1]);
    return drive || share;
}

// The name as given when its last part has a dot, else with each extension
// that CreateProcessW (.com, .exe) or cmd.exe (.bat, .cmd) can start.
void addWindowsNames(std::vector<std::string>& candidates, const std::string& stem) {
    const std::size_t lastPart = stem.find_last_of("\\/:");
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string::npos && (lastPart == std::string::npos || dot > lastPart)) {
        candidates.push_back(stem);
        return;
    }
    for (const char* extension : {".com", ".exe", ".bat", ".cmd"})
        candidates.push_back(stem + extension);
}

std::vector<std::string> posixCandidates(std::string_view name, const std::optional<std::string>& path) {
    if (name.empty()) return {};
    if (name.find('/') != std::string_view::npos) return {std::string(name)};
    std::vector<std::string> candidates;
    for (const std::string_view entry : splitPath(path ? std::string_view(*path) : "/bin:/usr/bin", ':')) {
        // An empty or relative entry would be the working directory, where
        // a program may have been planted: skipped.
        if (entry.empty() || entry.front() != '/') continue;
        std::string folder(entry);
        if (folder.back() != '/') folder += '/';
        candidates.push_back(folder.append(name));
    }
    return candidates;
}

std::vector<std::string> windowsCandidates(std::string_view name, const std::optional<std::string>& path) {
    std::vector<std::string> candidates;
    if (name.empty()) return candidates;
    if (name.find_first_of("\\/:") != std::string_view::npos) {
        addWindowsNames(candidates, std::string(name));
        return candidates;
    }
    if (!path) return candidates;
    for (std::string_view entry : splitPath(*path, ';')) {
        // An entry may be quoted, as cmd allows ("C:\Program Files\Tool").
        if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') entry = entry.substr(1, entry.size() - 2);
        if (!isFullWindowsPath(entry)) continue;
        std::string folder(entry);
        if (!isWindowsSeparator(folder.back())) folder += '\\';
        addWindowsNames(candidates, folder.append(name));
    }
    return candidates;
}

// The backslashes before a quote, and those at the end of an argument (which
// the closing quote follows), are doubled; a quote gets one more.
void appendQuoted(std::string& line, std::string_view argument) {
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, '\\');
    line += '"';
}

}  // namespace

std::vector<std::string> commandCandidates(Platform platform, std::string_view name,
                                           const std::optional<std::string>& path) {
    return platform == Platform::Posix ? posixCandidates(name, path) : windowsCandidates(name, path);
}

std::optional<std::string> findCommand(const std::vector<std::string>& candidates,
                                       const std::function<bool(const std::string&)>& isFile) {
    const auto found = std::find_if(candidates.begin(), candidates.end(), isFile);
    if (found == candidates.end()) return std::nullopt;
    return *found;
}

bool isBatchFile(std::string_view program) {
    // Windows takes trailing dots and blanks off a file's name: update.bat.
    // and "update.bat " run update.bat, through cmd.
    const std::size_t kept = program.find_last_not_of(". ");
    program = kept == std::string_view::npos ? std::string_view() : program.substr(0, kept + 1);
    if (program.size() < 4) return false;
    std::string extension(program.substr(program.size() - 4));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return extension == ".bat" || extension == ".cmd";
}

std::string quoteWindowsArgument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(argument);
    std::string quoted;
    appendQuoted(quoted, argument);
    return quoted;
}

std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& arguments) {
    std::string line = "\"";
    line.append(program).append("\"");
    for (const std::string& argument : arguments)
        line.append(" ").append(quoteWindowsArgument(argument));
    return line;
}

std::optional<std::size_t> argumentCmdActsOn(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i].find_first_of("%!^&|<>()\"\r\n") != std::string::npos) return i;
    }
    return std::nullopt;
}

std::string cmdCommandLine(std::string_view cmdProgram, std::string_view batchFile,
                           const std::vector<std::string>& arguments) {
    std::string line = "\"";
    line.append(cmdProgram).append("\" /d /v:off /s /c \"\"").append(batchFile).append("\"");
    for (const std::string& argument : arguments) {
        const bool separated = argument.empty() || argument.find_first_of(" \t,;=()") != std::string::npos;
        line.append(" ");
        if (separated) {
            line.append("\"").append(argument).append("\"");
        } else {
            line.append(argument);
        }
    }
    return line.append("\"");
}

}  // namespace pipmark
