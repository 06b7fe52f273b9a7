// What a person is shown: the narration on the console and the messages on
// the error stream, kept in order and apart on one screen. Failures a person
// has to act on are reported the same way everywhere:
// trawlnet: cannot VERB WHAT "PATH": REASON
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/outside_text.h"
#include "platform/system.h"

// Marks a function whose argument FORMAT is a printf format and whose
// arguments from FIRST on are its values (0: a va_list), so that the compiler
// checks every call against the formats of the printf that really formats
// them: on MinGW-w64 that is MinGW's own C99 printf, which the C++ library
// turns on (__USE_MINGW_ANSI_STDIO) and stdio.h names the dialect of, not
// msvcrt's, which GCC's plain "printf" means there.
#if defined(__MINGW_PRINTF_FORMAT)
#define TRAWLNET_PRINTF_FORMAT(FORMAT, FIRST) [[gnu::format(__MINGW_PRINTF_FORMAT, FORMAT, FIRST)]]
#elif defined(__GNUC__)
#define TRAWLNET_PRINTF_FORMAT(FORMAT, FIRST) [[gnu::format(printf, FORMAT, FIRST)]]
#else
#define TRAWLNET_PRINTF_FORMAT(FORMAT, FIRST)
#endif

namespace trawlnet {

// Writes printf-formatted narration on the console. Every write to the
// console goes through say() or say_text(), so that warn() knows whether the
// narration left the cursor in mid-line.
TRAWLNET_PRINTF_FORMAT(2, 3) void say(system_api& sys, const char* format, ...);
// Appends printf-formatted text (args as va_start left them) to text.
TRAWLNET_PRINTF_FORMAT(2, 0) void append_formatted(std::string* text, const char* format, std::va_list args);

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
// The one way text from outside reaches the console or the error stream:
// as terminal_text shows it.
std::string shown(const outside_text& text);

// A path as a message quotes it: as given (UTF-8 names and backslashes
// stay readable), but every control character (C0, DEL, C1) and every byte
// that is not part of UTF-8 as \xNN, so that a name cannot act on a
// terminal either.
std::string path_text(std::string_view path);

// A line of a file as the narration echoes it: up to its first zero byte,
// as path_text shows a path, but with line breaks and tabs as they are,
// which lay the narration out and act on no terminal.
std::string echo_text(std::string_view line);

}  // namespace trawlnet
