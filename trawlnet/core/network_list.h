// The network list file: lines "label : address mask ..." naming the local
// networks to search.
#pragma once

#include <cstdio>

#include "core/network_table.h"
#include "platform/system.h"

namespace trawlnet {

// Reads the file to its end in pieces of at most 255 characters, echoing
// each on sys.console(), and enters one network per piece that names one.
// A file that begins with a UTF-16 byte-order mark (as Notepad and
// PowerShell write it) is read as its text in UTF-8; a UTF-8 byte-order mark
// at the start is skipped; any other byte is taken as it is. Returns 0, or
// the errno of a read that failed (a directory opens on Linux but cannot be
// read).
int read_network_list(std::FILE* ipstobelisted, network_table* table, system_api& sys);

// Whether the file begins with a UTF-16 byte-order mark; it is rewound. Such
// a file has to be opened in binary mode: on Windows text mode would take
// its byte 0x1A (in 'К', U+041A) for the end of the file.
bool begins_with_utf16_mark(std::FILE* file);

}  // namespace trawlnet
