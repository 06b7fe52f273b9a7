// The network list file: lines "label : address mask ..." naming the local
// networks to search.
#pragma once

#include <cstdio>
#include <string>

#include "core/network_table.h"
#include "platform/system.h"

namespace trawlnet {

struct list_reading {
    int error = 0;           // 0, or the errno of a read that failed
    int networks_named = 0;  // lines that named a network, entered or left out
};

// Reads the file to its end in pieces of at most 255 bytes, echoing each on
// the console, and enters one network per piece that names one. The file is
// read from its first byte to its last and never rewound, so it may be a
// pipe; it is to be opened in binary mode (the reader folds CR LF itself), so
// that no byte ends it early. A file that begins with a UTF-16 byte-order
// mark (as Notepad and PowerShell write it) is read as its text in UTF-8; a
// UTF-8 byte-order mark at the start is skipped; any other byte is taken as
// it is. Every piece that holds the separator (not at its start) and whose
// network is not searched gets one line on the error stream, naming path,
// the line's number and text and why. A directory opens on Linux but cannot
// be read: error says so.
list_reading read_network_list(std::FILE* ipstobelisted, const std::string& path, network_table* table,
                               system_api& sys);

}  // namespace trawlnet
