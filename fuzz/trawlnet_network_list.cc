// Fuzz target: the network list reader, on any bytes of any length, against
// the stand-in system. The table sits alone on the heap, so that
// AddressSanitizer sees any write past it; a text without " : " (in bytes,
// or in UTF-16 of either order) must enter nothing, and names a network only
// for a line it says is not searched (one that looks like a network); every
// network entered is one named.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "core/network_list.h"
#include "core/network_table.h"
#include "fake_system.h"

using namespace trawlnet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    static std::FILE* console = std::fopen("/dev/null", "w");
    std::FILE* list = std::tmpfile();
    if (list == nullptr || console == nullptr) __builtin_trap();
    fake_system sys;
    sys.console_stream = console;
    std::fwrite(bytes, 1, size, list);
    std::rewind(list);

    auto table = std::make_unique<network_table>();
    clear_network_table(table.get());
    const list_reading reading = read_network_list(list, "nets.txt", table.get(), sys);
    std::fclose(list);

    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    if (table->current_ip < 0 || table->current_ip > amount) __builtin_trap();
    if (reading.networks_named < table->current_ip || reading.error != 0) __builtin_trap();
    const bool separator = text.find(" : ") != std::string_view::npos ||
                           text.find(std::string_view(" \0:\0 ", 5)) != std::string_view::npos ||
                           text.find(std::string_view("\0 \0:\0 ", 6)) != std::string_view::npos;
    if (!separator && (table->current_ip != 0 || reading.networks_named != reading.not_searched)) __builtin_trap();
    return 0;
}
