#include "core/report.h"

namespace trawlnet {

void append_formatted(std::string* text, const char* format, std::va_list args) {
    // Most lines fit the small buffer, which spares a second formatting.
    char line[256];
    std::va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(line, sizeof line, format, args);
    if (size > 0 && static_cast<std::size_t>(size) < sizeof line) {
        text->append(line, static_cast<std::size_t>(size));
    } else if (size > 0) {
        const std::size_t at = text->size();
        text->resize(at + static_cast<std::size_t>(size) + 1);
        std::vsnprintf(text->data() + at, static_cast<std::size_t>(size) + 1, format, again);
        text->resize(at + static_cast<std::size_t>(size));
    }
    va_end(again);
}

void say(system_api& sys, const char* format, ...) {
    std::string text;
    std::va_list args;
    va_start(args, format);
    append_formatted(&text, format, args);
    va_end(args);
    say_text(sys, sys.console(), text);
}

void say_text(system_api& sys, std::FILE* console, const std::string& text) {
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), console);
    if (console == sys.console()) sys.console_mid_line = text.back() != '\n';
}

std::string on_file(std::string_view verb_what, const std::string& path) {
    std::string text(verb_what);
    text += " \"";
    text += path_text(path);
    text += '"';
    return text;
}

void warn(system_api& sys, std::string_view text) {
    std::fflush(sys.console());
    const bool shared = sys.error_shares_console();
    std::string line = shared && sys.console_mid_line ? "\ntrawlnet: " : "trawlnet: ";
    line += text;
    line += '\n';
    if (shared) sys.console_mid_line = false;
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

std::string terminal_text(const unsigned char* bytes, int size) {
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < size; ++i) {
        const unsigned char c = bytes[i];
        if (c == '\\') {
            text += "\\\\";
        } else if (c >= 0x20 && c <= 0x7E) {
            text += static_cast<char>(c);
        } else {
            text += "\\x";
            text += hex[c >> 4];
            text += hex[c & 0x0F];
        }
    }
    return text;
}

std::string shown(const outside_text& text) { return terminal_text(text.raw()); }

std::string terminal_text(std::string_view bytes) {
    return terminal_text(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

namespace {

// The length of the UTF-8 sequence at bytes[at] (a character that is not a
// control character), or 0.
std::size_t utf8_printable(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    std::size_t len = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        if (lead == 0xC2) low = 0xA0;  // C2 80..9F are the C1 controls
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + len > bytes.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < len; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return len;
}

}  // namespace

std::string echo_text(std::string_view line) {
    line = line.substr(0, line.find('\0'));
    std::string text;
    std::size_t from = 0;
    for (std::size_t at = 0; at <= line.size(); ++at) {
        if (at < line.size() && line[at] != '\n' && line[at] != '\t') continue;
        text += path_text(line.substr(from, at - from));
        if (at < line.size()) text += line[at];
        from = at + 1;
    }
    return text;
}

std::string path_text(std::string_view path) {
    std::string text;
    for (std::size_t at = 0; at < path.size();) {
        const auto c = static_cast<unsigned char>(path[at]);
        if (c >= 0x20 && c <= 0x7E) {
            text += static_cast<char>(c);
            ++at;
            continue;
        }
        const std::size_t len = c >= 0x80 ? utf8_printable(path, at) : 0;
        if (len > 0) {
            text.append(path, at, len);
            at += len;
            continue;
        }
        text += terminal_text(path.substr(at, 1));
        ++at;
    }
    return text;
}

}  // namespace trawlnet
