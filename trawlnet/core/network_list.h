// The network list file: lines "label : address mask ..." naming the local
// networks to search.
#pragma once

#include <cstdio>
#include <string>

#include "core/network_table.h"
#include "platform/system.h"

namespace trawlnet {

// A list file is read up to this many bytes of text: no list of five
// networks comes near it, and a source that never ends (a device such as
// /dev/zero, a pipe that keeps writing) ends the run.
constexpr std::size_t max_list_bytes = 1048576;

struct list_reading {
    int error = 0;           // 0, or the errno of a read that failed
    bool too_long = false;   // the file holds more than max_list_bytes: read only in part
    int networks_named = 0;  // lines that named a network or looked like one (or a comment that holds the separator)
    int not_searched = 0;    // lines (pieces) that named or looked like a network and were said not searched
};

// Reads the file to its end, line by line (a line ends in LF, CR LF or a
// lone CR), each line in pieces of at most 255 bytes, echoing each on the
// console, and enters one network per piece that names one. A word of a
// piece (separator, address, mask) that the 255-byte cut splits is never
// read as an address: that piece is refused. A comment line (first
// character other than blanks "#" or ";") is only echoed, and said. The file is
// read from its first byte to its last and never rewound, so it may be a
// pipe; it is to be opened in binary mode (the reader folds CR LF itself), so
// that no byte ends it early. A file that begins with a UTF-16 byte-order
// mark (as Notepad and PowerShell write it) is read as its text in UTF-8; a
// UTF-8 byte-order mark at the start is skipped; any other byte is taken as
// it is. Every piece that holds the separator and whose network is not
// searched gets one line on the error stream, naming path, the line's
// number and text and why, and so does every line without the separator
// that holds four numbers joined by dots (a network written wrong, which
// counts as one named). A directory opens on Linux but cannot be read:
// error says so.
list_reading read_network_list(std::FILE* ipstobelisted, const std::string& path, network_table* table,
                               system_api& sys);

}  // namespace trawlnet
