// A stand-in for a device maker's update tool, called as the user guide's
// example of an update command calls it:
//   update-tool.exe --device ADDRESS --yes --quiet
// It prints an update's progress lines (headings start with ">>> "), adds
// ADDRESS to updated.txt beside itself, so that a test sees which devices
// were updated and how often, and ends with status 0. It sends nothing.
// Called otherwise, it says so and ends with status 2.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5 || std::string(argv[1]) != "--device" || std::string(argv[3]) != "--yes" ||
        std::string(argv[4]) != "--quiet") {
        std::fprintf(stderr, "update-tool: not called as update-tool --device ADDRESS --yes --quiet\n");
        return 2;
    }
    const std::string address = argv[2];
    std::printf(">>> Updating device %s\n", address.c_str());
    for (int percent = 25; percent <= 100; percent += 25)
        std::printf("Sending firmware: %d %%\n", percent);
    std::string record = argv[0];
    const std::string::size_type folder_end = record.find_last_of("\\/");
    record = (folder_end == std::string::npos ? std::string() : record.substr(0, folder_end + 1)) + "updated.txt";
    std::FILE* updated = std::fopen(record.c_str(), "a");
    if (updated == nullptr || std::fprintf(updated, "%s\n", address.c_str()) < 0 || std::fclose(updated) != 0) {
        std::fprintf(stderr, "update-tool: cannot write %s\n", record.c_str());
        return 1;
    }
    std::printf(">>> Done.\n");
    return 0;
}
