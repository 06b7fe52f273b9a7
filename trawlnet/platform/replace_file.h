// Replacing a file for writing on Windows, decided here for both systems so
// that native tests can play Windows' answers through the stand-in (Wine does
// not give them). The C runtime's fopen(path, "w") creates with CREATE_ALWAYS
// and FILE_ATTRIBUTE_NORMAL, which Windows refuses with access denied when the
// existing file is hidden or system; asked for the same attributes, it
// replaces the file. A read-only file it refuses whatever it is asked.
#pragma once

#include <cerrno>
#include <cstdio>

namespace trawlnet {

// File attributes as GetFileAttributes gives them.
namespace file_attribute {
constexpr unsigned long read_only = 0x1;
constexpr unsigned long hidden = 0x2;
constexpr unsigned long system = 0x4;
constexpr unsigned long directory = 0x10;
constexpr unsigned long archive = 0x20;
constexpr unsigned long invalid = 0xFFFFFFFF;  // no such file, or not known
}  // namespace file_attribute

class file_replacer {
public:
    virtual ~file_replacer() = default;
    // fopen(path, "w"); nullptr with errno set on failure.
    virtual std::FILE* open_plain() = 0;
    // The same with CREATE_ALWAYS and these attributes; nullptr on failure.
    virtual std::FILE* open_with(unsigned long attributes) = 0;
    // GetFileAttributes of the existing file, or file_attribute::invalid.
    virtual unsigned long existing_attributes() = 0;
};

// The hidden and system attributes that a refused file must be replaced
// with, or 0 when trying again cannot help (a read-only file, a folder).
inline unsigned long attributes_to_keep(unsigned long existing) {
    if (existing == file_attribute::invalid) return 0;
    if ((existing & (file_attribute::read_only | file_attribute::directory)) != 0) return 0;
    return existing & (file_attribute::hidden | file_attribute::system);
}

// fopen(path, "w"), but a hidden or system file is replaced too, keeping
// those attributes (a user or tool set them on purpose). nullptr with errno
// set on failure; a refused second try reports the first refusal.
inline std::FILE* replace_file(file_replacer& files) {
    std::FILE* file = files.open_plain();
    if (file != nullptr || errno != EACCES) return file;
    const unsigned long keep = attributes_to_keep(files.existing_attributes());
    if (keep != 0) file = files.open_with(keep);
    if (file == nullptr) errno = EACCES;
    return file;
}

}  // namespace trawlnet
