// Text the system or the network hands the finder (an adapter's name or
// description, the address text an adapter list gives): the bytes as they
// came, which no code prints by mistake. It converts to nothing: the
// console and the error stream get it only through shown() (core/report.h),
// which makes it safe for a terminal, and raw() is the deliberate act of
// code that parses it.
#pragma once

#include <string>
#include <utility>

namespace trawlnet {

class outside_text {
public:
    outside_text() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): the system's text is taken in as it comes
    outside_text(std::string bytes) : bytes_(std::move(bytes)) {}
    // NOLINTNEXTLINE(google-explicit-constructor)
    outside_text(const char* bytes) : bytes_(bytes) {}

    // The bytes as they came: to parse, never to print.
    const std::string& raw() const { return bytes_; }

private:
    std::string bytes_;
};

}  // namespace trawlnet
