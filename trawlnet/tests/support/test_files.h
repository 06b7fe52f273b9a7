// Files for tests: a FILE* whose text can be read back, and a scratch folder.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace trawlnet {

// A temporary file standing in for the console or an input file.
struct captured_file {
    std::FILE* file = std::tmpfile();
    captured_file() = default;
    captured_file(const captured_file&) = delete;
    captured_file& operator=(const captured_file&) = delete;
    ~captured_file() {
        if (file != nullptr) std::fclose(file);
    }
    std::string text() const {
        std::fflush(file);
        std::rewind(file);
        std::string out;
        char chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            out.append(chunk, n);
        return out;
    }
};

// A file holding text, rewound for reading.
inline std::FILE* file_with(captured_file& holder, const std::string& content) {
    std::fwrite(content.data(), 1, content.size(), holder.file);
    std::rewind(holder.file);
    return holder.file;
}

std::string read_whole_file(const std::filesystem::path& path);

// What text written in text mode looks like on disk: CR LF line ends on Windows.
std::string as_text_file(const std::string& lines);

// An empty folder of its own for one test, removed with it.
struct scratch_dir {
    std::filesystem::path path;
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
};

}  // namespace trawlnet
