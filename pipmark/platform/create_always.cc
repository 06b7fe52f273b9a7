#include "platform/create_always.h"

namespace pipmark {

unsigned long attributesForRetry(unsigned long error, unsigned long existing) {
    if (error != winerror::kAccessDenied || existing == winattr::kInvalid) return 0;
    // A read-only file or a folder is refused whatever the attributes.
    if ((existing & (winattr::kReadOnly | winattr::kDirectory)) != 0) return 0;
    return existing & (winattr::kHidden | winattr::kSystem);
}

unsigned long createAlways(FileCreator& creator) {
    const unsigned long error = creator.create(winattr::kNormal);
    if (error == 0) return 0;
    // Kept rather than cleared: a user or tool marked the file so on purpose.
    const unsigned long keep = attributesForRetry(error, creator.existingAttributes());
    return keep == 0 ? error : creator.create(keep);
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    if (a.idHigh != b.idHigh || a.idLow != b.idLow) return false;
    return a.volume == 0 || b.volume == 0 || a.volume == b.volume;
}

}  // namespace pipmark
