#include "capture.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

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

scratch_dir::scratch_dir() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    path = std::filesystem::temp_directory_path() /
           ("trawlnet-" + std::string(info != nullptr ? info->name() : "test") + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}
