// Creating or replacing a file on Windows, decided here for both systems so
// that native tests can play Windows' answers (Wine does not give them).
// CreateFile with CREATE_ALWAYS refuses, with access denied, to replace an
// existing hidden or system file unless the new one is given the same
// attributes; a read-only file it refuses whatever it is given. The platform
// file supplies the two system calls and calls createAlways.
#pragma once

namespace pipmark {

namespace winerror {
inline constexpr unsigned long kAccessDenied = 5;
}  // namespace winerror

// File attributes as GetFileAttributes gives them.
namespace winattr {
inline constexpr unsigned long kReadOnly = 0x1;
inline constexpr unsigned long kHidden = 0x2;
inline constexpr unsigned long kSystem = 0x4;
inline constexpr unsigned long kDirectory = 0x10;
inline constexpr unsigned long kArchive = 0x20;
inline constexpr unsigned long kNormal = 0x80;
inline constexpr unsigned long kInvalid = 0xFFFFFFFF;  // no such file, or not known
}  // namespace winattr

class FileCreator {
public:
    virtual ~FileCreator() = default;
    // CreateFile with CREATE_ALWAYS and these attributes: 0, or its error number.
    virtual unsigned long create(unsigned long attributes) = 0;
    // GetFileAttributes of the existing file, or winattr::kInvalid.
    virtual unsigned long existingAttributes() = 0;
};

// After CREATE_ALWAYS with FILE_ATTRIBUTE_NORMAL failed with `error`: the
// attributes to try again with (the existing file's hidden and system ones),
// or 0 when trying again cannot help.
unsigned long attributesForRetry(unsigned long error, unsigned long existing);

// Creates the file, or replaces an existing one, keeping a hidden or system
// file's attributes. Returns 0, or the error number of the last attempt.
unsigned long createAlways(FileCreator& creator);

// Which file on disk a handle is: its volume's serial number and its index
// (or 128-bit id) on the volume. Windows gives both for every handle on a
// disk file (GetFileInformationByHandle). Wine refuses that for its handles
// on the host's descriptors, the standard streams a Linux shell hands it,
// and gives their FileIdInfo with the volume unknown (0).
struct FileIdentity {
    unsigned long long volume = 0;  // 0: not known
    unsigned long long idHigh = 0;
    unsigned long long idLow = 0;
};

// The same file: the same id, on the same volume where both are known.
bool sameFile(const FileIdentity& a, const FileIdentity& b);

}  // namespace pipmark
