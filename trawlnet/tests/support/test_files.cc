#include "test_files.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace trawlnet {

std::string read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string as_text_file(const std::string& lines) {
#ifdef _WIN32
    std::string text;
    for (const char c : lines) {
        if (c == '\n') text += '\r';
        text += c;
    }
    return text;
#else
    return lines;
#endif
}

namespace {

std::filesystem::path new_scratch_path() {
    static std::atomic<int> made{0};
    return std::filesystem::temp_directory_path() /
           ("trawlnet-test-" + std::to_string(getpid()) + "-" + std::to_string(made++));
}

}  // namespace

scratch_dir::scratch_dir() : path(new_scratch_path()) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace trawlnet
