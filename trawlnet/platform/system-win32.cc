// The finder's system on Windows: Winsock 2.2, the IP Helper adapter list,
// the clocks, and files and messages in Unicode (UTF-16 at the
// system, UTF-8 inside the finder).
#include "platform/system.h"

#include "platform/receive_failure.h"
#include "platform/replace_file.h"
#include "platform/system_library.h"

// Winsock 2 before windows.h, and the IP Helper after both.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>

#include "platform/system_function-win32.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Not in every SDK's headers: the vendor control that stops an ICMP "port
// unreachable" from surfacing as WSAECONNRESET on the next receive.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace trawlnet {
namespace {

sockaddr_in to_sockaddr(const net_addr& a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = a.port;
    sa.sin_addr.s_addr = a.addr;
    return sa;
}

SOCKET sock(socket_handle s) { return static_cast<SOCKET>(s); }

int win_startup() {
    WSADATA wsa;
    // WSAGetLastError is not usable before a successful start; the result is the code.
    return WSAStartup(MAKEWORD(2, 2), &wsa);
}

int win_host_name(char* buf, std::size_t size) {
    if (gethostname(buf, static_cast<int>(size)) != 0) return -1;
    buf[size - 1] = '\0';
    return 0;
}

int win_host_addresses(const char* name, std::vector<std::uint32_t>* addrs) {
    const hostent* host = gethostbyname(name);
    if (host == nullptr || host->h_addrtype != AF_INET) return -1;
    for (int i = 0; host->h_addr_list[i] != nullptr; ++i) {
        std::uint32_t addr = 0;
        std::memcpy(&addr, host->h_addr_list[i], sizeof addr);
        addrs->push_back(addr);
    }
    return 0;
}

// The IP Helper library is not one of Windows' KnownDLLs: imported by name,
// it would be looked for in the program's folder first, and a DLL of that
// name planted beside trawlnet.exe would run before main. So it is loaded at
// start-up from the system folder only, and its two functions taken from there.
decltype(&::GetAdaptersInfo) get_adapters_info = nullptr;
decltype(&::GetAdaptersAddresses) get_adapters_addresses = nullptr;

// The path in the system folder, for the message and the full-path load; just
// the name when the system folder cannot be told.
std::wstring ip_helper_path(DWORD* error) {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        *error = length == 0 ? GetLastError() : static_cast<DWORD>(ERROR_BUFFER_OVERFLOW);
        return L"iphlpapi.dll";
    }
    *error = 0;
    return std::wstring(folder, length) + L"\\iphlpapi.dll";
}

// 0, or the system's error code; path gets the library's path either way.
DWORD load_ip_helper(std::wstring* path) {
    struct system_folder final : library_loader {
        std::wstring full_path;
        DWORD folder_error = 0;
        HMODULE module = nullptr;
        unsigned long load_from_the_system_folder() override {
            return loaded(LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
        }
        unsigned long load_by_full_path() override {
            if (folder_error != 0) return folder_error;
            return loaded(LoadLibraryExW(full_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
        }
        unsigned long loaded(HMODULE m) {
            module = m;
            return m != nullptr ? 0 : GetLastError();
        }
    } loader;
    loader.full_path = ip_helper_path(&loader.folder_error);
    *path = loader.full_path;
    if (const unsigned long error = load_system_library(loader); error != 0) return static_cast<DWORD>(error);
    get_adapters_info = system_function<::GetAdaptersInfo>(loader.module, "GetAdaptersInfo");
    if (get_adapters_info == nullptr) return GetLastError();
    get_adapters_addresses = system_function<::GetAdaptersAddresses>(loader.module, "GetAdaptersAddresses");
    return get_adapters_addresses != nullptr ? 0 : GetLastError();
}

// The first request offers 640 bytes (one record of the 32-bit layout; the
// 64-bit one is larger, so there it always asks for more); if the system
// asks for more, a second buffer of the size it names. The second request is
// made either way.
constexpr ULONG first_request_size = 640;

adapter_result win_list_adapters(std::vector<adapter_info>* adapters, int* error) {
    ULONG ulOutBufLen = first_request_size;
    auto* pAdapterInfo = static_cast<IP_ADAPTER_INFO*>(std::malloc(ulOutBufLen));
    if (pAdapterInfo == nullptr) return adapter_result::no_memory;
    if (get_adapters_info(pAdapterInfo, &ulOutBufLen) == ERROR_BUFFER_OVERFLOW) {
        std::free(pAdapterInfo);
        pAdapterInfo = static_cast<IP_ADAPTER_INFO*>(std::malloc(ulOutBufLen));
        if (pAdapterInfo == nullptr) return adapter_result::no_memory;
    }
    const ULONG result = get_adapters_info(pAdapterInfo, &ulOutBufLen);
    if (result == ERROR_NO_DATA) {
        // No adapter at all: an empty list, not a failure.
        std::free(pAdapterInfo);
        return adapter_result::ok;
    }
    if (result != NO_ERROR) {
        std::free(pAdapterInfo);
        *error = static_cast<int>(result);
        return adapter_result::failed;
    }
    for (const IP_ADAPTER_INFO* a = pAdapterInfo; a != nullptr; a = a->Next) {
        adapter_info info;
        info.combo_index = static_cast<int>(a->ComboIndex);
        info.name = a->AdapterName;
        info.description = a->Description;
        info.ip_address = a->IpAddressList.IpAddress.String;
        info.ip_mask = a->IpAddressList.IpMask.String;
        adapters->push_back(info);
    }
    std::free(pAdapterInfo);
    return adapter_result::ok;
}

// The adapter that holds local, by its unicast addresses; its operational
// status tells whether it has a link. A second request when the first
// buffer is too small; anything else: the system cannot tell.
link_state win_local_link(std::uint32_t local) {
    // Any of 127.0.0.0/8 is this machine's, though the loopback adapter
    // lists 127.0.0.1 alone.
    unsigned char first_byte = 0;
    std::memcpy(&first_byte, &local, 1);
    if (first_byte == 127) return link_state::unknown;
    constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16384;
    void* buffer = std::malloc(size);
    if (buffer == nullptr) return link_state::unknown;
    ULONG result = get_adapters_addresses(AF_INET, flags, nullptr, static_cast<IP_ADAPTER_ADDRESSES*>(buffer), &size);
    if (result == ERROR_BUFFER_OVERFLOW) {
        std::free(buffer);
        buffer = std::malloc(size);
        if (buffer == nullptr) return link_state::unknown;
        result = get_adapters_addresses(AF_INET, flags, nullptr, static_cast<IP_ADAPTER_ADDRESSES*>(buffer), &size);
    }
    link_state state = result == NO_ERROR ? link_state::not_held : link_state::unknown;
    if (result == NO_ERROR) {
        for (const IP_ADAPTER_ADDRESSES* a = static_cast<IP_ADAPTER_ADDRESSES*>(buffer); a != nullptr; a = a->Next) {
            for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
                const sockaddr* sa = u->Address.lpSockaddr;
                if (sa == nullptr || sa->sa_family != AF_INET) continue;
                sockaddr_in sin{};
                std::memcpy(&sin, sa, sizeof sin);
                if (sin.sin_addr.s_addr != local) continue;
                state = a->OperStatus == IfOperStatusUp ? link_state::up : link_state::no_link;
            }
        }
    }
    std::free(buffer);
    return state;
}

socket_handle win_udp_open() {
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return no_socket;
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    return static_cast<socket_handle>(s);
}

int win_bind_to(socket_handle s, const net_addr& local) {
    const sockaddr_in sa = to_sockaddr(local);
    return bind(sock(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

int win_set_nonblocking(socket_handle s) {
    u_long iMode = 1;
    return ioctlsocket(sock(s), static_cast<long>(FIONBIO), &iMode);
}

int win_allow_broadcast(socket_handle s) {
    const BOOL on = TRUE;
    return setsockopt(sock(s), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
}

int win_set_receive_buffer(socket_handle s, int bytes) {
    return setsockopt(sock(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

int win_send_to(socket_handle s, const void* data, std::size_t size, const net_addr& to) {
    const sockaddr_in sa = to_sockaddr(to);
    return sendto(sock(s), static_cast<const char*>(data), static_cast<int>(size), 0,
                  reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

// Winsock fails a receive into a too small buffer with WSAEMSGSIZE after
// filling it: that is a datagram of (at least) size bytes. An ICMP error from
// an earlier send, reported by one receive (WSAECONNRESET, should
// SIO_UDP_CONNRESET not have been taken), consumes nothing but the report.
// A failure keeps its code for last_socket_error().
int win_receive_from(socket_handle s, void* data, std::size_t size, bool peek, net_addr* from) {
    sockaddr_in sa{};
    int slen = sizeof sa;
    int n = recvfrom(sock(s), static_cast<char*>(data), static_cast<int>(size), peek ? MSG_PEEK : 0,
                     reinterpret_cast<sockaddr*>(&sa), &slen);
    if (n == SOCKET_ERROR) {
        const receive_failure failure = judge_receive_failure(socket_system::windows, WSAGetLastError());
        if (failure == receive_failure::ride_out) return receive_nothing;
        if (failure == receive_failure::lasting) return -1;
        n = static_cast<int>(size);
    }
    from->family = address_family_ipv4;
    from->port = sa.sin_port;
    from->addr = sa.sin_addr.s_addr;
    return n;
}

int win_wait_readable(socket_handle s, int timeout_ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock(s), &readable);
    timeval tv{};
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    const int n = select(0, &readable, nullptr, nullptr, &tv);
    if (n == SOCKET_ERROR) return wait_failure_rides_out(socket_system::windows, WSAGetLastError()) ? 0 : -1;
    return n > 0 ? 1 : 0;
}

void win_close_socket(socket_handle s) { closesocket(sock(s)); }

// FILETIME counts 100 ns steps since 1601-01-01.
std::int64_t win_clock_ms() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    constexpr std::uint64_t unix_epoch_in_filetime = 116444736000000000ULL;
    return static_cast<std::int64_t>((t.QuadPart - unix_epoch_in_filetime) / 10000ULL);
}

// The performance counter, not GetTickCount64: the tick count moves in steps
// of 10 to 16 ms, which could close a window before the wall clock reaches
// its last second.
std::int64_t performance_counter_ms() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    const std::int64_t per_second = frequency.QuadPart;
    return counter.QuadPart / per_second * 1000 + counter.QuadPart % per_second * 1000 / per_second;
}

void win_sleep_ms(int ms) {
    if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

std::wstring to_utf16(const std::string& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int wide = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), wide);
    return out;
}

std::string to_utf8(const wchar_t* text, int size) {
    if (size <= 0) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, size, out.data(), bytes, nullptr, nullptr);
    return out;
}

// The system's message for a Winsock or Win32 code, with the code: people
// and support look the number up.
std::string system_message(int code) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = text != nullptr ? to_utf8(text, static_cast<int>(length)) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (message.empty()) message = "error";
    return message + " (error " + std::to_string(code) + ")";
}

// The identity of a file on a disk: a device (NUL, CON) or a pipe has none
// that tells it from another.
bool disk_identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, info) != 0;
}

// The identity of the file path names. No access asked for: only the
// file's identity is read. Backup semantics let a folder be opened too.
bool identity_of_path(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
    const HANDLE handle = CreateFileW(to_utf16(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = disk_identity(handle, info);
    CloseHandle(handle);
    return known;
}

bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

class win_system final : public system_api {
public:
    // The IP Helper library first: without it no adapter list, and the run
    // ends as when the socket library does not start.
    int startup(std::string* failure) override {
        std::wstring path;
        if (const DWORD error = load_ip_helper(&path); error != 0) {
            *failure = "cannot load the system library \"" + to_utf8(path.data(), static_cast<int>(path.size())) +
                       "\": " + system_message(static_cast<int>(error));
            return static_cast<int>(error);
        }
        return win_startup();
    }
    void cleanup() override { WSACleanup(); }
    int last_socket_error() override { return WSAGetLastError(); }
    int host_name(char* buf, std::size_t size) override { return win_host_name(buf, size); }
    int host_addresses(const char* name, std::vector<std::uint32_t>* addrs) override {
        return win_host_addresses(name, addrs);
    }
    adapter_result list_adapters(std::vector<adapter_info>* adapters, int* error) override {
        return win_list_adapters(adapters, error);
    }
    link_state local_link(std::uint32_t local) override { return win_local_link(local); }
    socket_handle udp_open() override { return win_udp_open(); }
    int bind_to(socket_handle s, const net_addr& local) override { return win_bind_to(s, local); }
    int set_nonblocking(socket_handle s) override { return win_set_nonblocking(s); }
    int allow_broadcast(socket_handle s) override { return win_allow_broadcast(s); }
    int set_receive_buffer(socket_handle s, int bytes) override { return win_set_receive_buffer(s, bytes); }
    int send_to(socket_handle s, const void* data, std::size_t size, const net_addr& to) override {
        return win_send_to(s, data, size, to);
    }
    int receive_from(socket_handle s, void* data, std::size_t size, bool peek, net_addr* from) override {
        return win_receive_from(s, data, size, peek, from);
    }
    int wait_readable(socket_handle s, int timeout_ms) override { return win_wait_readable(s, timeout_ms); }
    // Winsock does not say whether a receive queue overflowed.
    int receive_queue_drops(socket_handle /*s*/) override { return -1; }
    void close_socket(socket_handle s) override { win_close_socket(s); }

    std::int64_t wall_clock_ms() override { return win_clock_ms(); }
    std::int64_t steady_clock_ms() override { return performance_counter_ms(); }
    void sleep_ms(int ms) override { win_sleep_ms(ms); }

    // Windows has no SIGPIPE: a write to a closed pipe fails with an error.
    int keep_broken_pipes_from_ending_the_run() override { return 0; }

    // The device list file ("w") through replace_file: Windows refuses the
    // C runtime's plain replacement of a hidden or system file.
    std::FILE* open_file(const std::string& path, const char* mode) override {
        const std::wstring wide = to_utf16(path);
        if (std::strcmp(mode, "w") != 0) return _wfopen(wide.c_str(), to_utf16(mode).c_str());
        struct windows_files : file_replacer {
            const std::wstring& path;
            explicit windows_files(const std::wstring& name) : path(name) {}
            std::FILE* open_plain() override { return _wfopen(path.c_str(), L"w"); }
            // What _wfopen(L"w") makes, with the attributes asked for: shared
            // for reading and writing, a text stream.
            std::FILE* open_with(unsigned long attributes) override {
                const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                  nullptr, CREATE_ALWAYS, attributes, nullptr);
                if (handle == INVALID_HANDLE_VALUE) return nullptr;
                const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_TEXT);
                if (fd < 0) {
                    CloseHandle(handle);
                    return nullptr;
                }
                std::FILE* file = _wfdopen(fd, L"w");
                if (file == nullptr) _close(fd);
                return file;
            }
            unsigned long existing_attributes() override { return GetFileAttributesW(path.c_str()); }
        } files(wide);
        return replace_file(files);
    }
    bool same_file(std::FILE* file, const std::string& path) override {
        BY_HANDLE_FILE_INFORMATION open{};
        const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
        if (handle == INVALID_HANDLE_VALUE || !disk_identity(handle, &open)) return false;
        BY_HANDLE_FILE_INFORMATION named{};
        return identity_of_path(path, &named) && same_identity(open, named);
    }
    std::string output_stream_file(const std::string& path) override {
        BY_HANDLE_FILE_INFORMATION named{};
        if (!identity_of_path(path, &named) || (named.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
        const struct {
            DWORD handle;
            const char* name;
        } streams[] = {{STD_OUTPUT_HANDLE, "standard output"}, {STD_ERROR_HANDLE, "standard error"}};
        for (const auto& stream : streams) {
            BY_HANDLE_FILE_INFORMATION open{};
            const HANDLE handle = GetStdHandle(stream.handle);
            if (handle == INVALID_HANDLE_VALUE || handle == nullptr) continue;
            if (disk_identity(handle, &open) && same_identity(open, named)) return stream.name;
        }
        return {};
    }
    int close_cutting_back(std::FILE* file, long long size) override {
        const int copy = _dup(_fileno(file));
        std::fclose(file);
        if (copy < 0) return errno;
        int error = 0;
        if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(copy))) == FILE_TYPE_DISK)
            error = _chsize_s(copy, size);
        _close(copy);
        return error;
    }
    std::FILE* console() override { return stdout; }

    // A process has at most one console: two handles that are console
    // handles show on it. Two handles on one file (2>&1 in cmd) are that
    // file by identity. Two ends of one pipe cannot be told apart before
    // Windows 10 (CompareObjectHandles): a pipe is taken as not shared.
    bool error_shares_console() override {
        const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        if (GetConsoleMode(out, &mode) != 0 && GetConsoleMode(err, &mode) != 0) return true;
        if (out == err) return out != INVALID_HANDLE_VALUE && out != nullptr;
        if (GetFileType(out) != FILE_TYPE_DISK || GetFileType(err) != FILE_TYPE_DISK) return false;
        BY_HANDLE_FILE_INFORMATION a{};
        BY_HANDLE_FILE_INFORMATION b{};
        return GetFileInformationByHandle(out, &a) != 0 && GetFileInformationByHandle(err, &b) != 0 &&
               same_identity(a, b);
    }

    // A console shows UTF-16 text as it is; bytes written to it would be read
    // in its code page. Redirected, the message stays UTF-8.
    void write_error(const std::string& message) override {
        const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        if (err != INVALID_HANDLE_VALUE && err != nullptr && GetConsoleMode(err, &mode) != 0) {
            std::fflush(stderr);
            const std::wstring wide = to_utf16(message);
            DWORD written = 0;
            if (WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0) return;
        }
        std::fwrite(message.data(), 1, message.size(), stderr);
        std::fflush(stderr);
    }

    // Files and streams fail with the C runtime's errno; Winsock and Win32
    // with codes of their own.
    std::string error_text(error_source source, int code) override {
        if (source == error_source::c_runtime) return std::strerror(code);
        return system_message(code);
    }
};

}  // namespace

system_api& running_system() {
    static win_system system;
    return system;
}

}  // namespace trawlnet
