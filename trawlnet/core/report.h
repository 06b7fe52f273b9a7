// What a person is shown: the narration on the console and the messages on
// the error stream, kept in order and apart on one screen. Failures a person
// has to act on are reported the same way everywhere:
// trawlnet: cannot VERB WHAT "PATH": REASON
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace trawlnet {

// Writes printf-formatted narration on the console. Every write to the
// console goes through say() or say_text(), so that warn() knows whether the
// narration left the cursor in mid-line.
void say(system_api& sys, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
// Appends printf-formatted text (args as va_start left them) to text.
void append_formatted(std::string* text, const char* format, std::va_list args);

// Writes these bytes of narration on console (the system's console or
// another stream); nothing for an empty text.
void say_text(system_api& sys, std::FILE* console, const std::string& text);

// "VERB WHAT \"PATH\"", e.g. open the network list file "nets.txt"; the
// path made safe by path_text.
std::string on_file(std::string_view verb_what, const std::string& path);

// Writes "trawlnet: TEXT" as one line on the error stream, after flushing the
// narration, so that the two read in order when they go to one file or pipe.
// When the error stream shows on the console's terminal and the narration
// left the cursor in mid-line, the line starts with a line break.
void warn(system_api& sys, std::string_view text);

// Writes "trawlnet: cannot ACTION: REASON" and consequence (which starts with
// its own separator, e.g. "; the devices are listed on the console") as one
// line on the error stream.
void warn_cannot(system_api& sys, const std::string& action, const std::string& reason,
                 std::string_view consequence = {});

// Text from outside (a reply, a line of a file) as the console and the error
// stream show it: printable ASCII as it is, a backslash as \\ and every
// other byte as \xNN (two lower-case hex digits), so that it cannot act on a
// terminal.
std::string terminal_text(const unsigned char* bytes, int size);
std::string terminal_text(std::string_view bytes);

// A path as a message quotes it: as given (UTF-8 names and backslashes
// stay readable), but every control character (C0, DEL, C1) and every byte
// that is not part of UTF-8 as \xNN, so that a name cannot act on a
// terminal either.
std::string path_text(std::string_view path);

}  // namespace trawlnet
