#include "fake_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/replace_file.h"
#ifdef __GLIBC__
#include <sys/types.h>
#endif
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <unistd.h>

#include <filesystem>

namespace trawlnet {

#ifdef __GLIBC__
namespace {

// fopencookie's hooks: a stream over a real file that fails at its close.
ssize_t pass_write(void* cookie, const char* data, std::size_t size) {
    return static_cast<ssize_t>(std::fwrite(data, 1, size, static_cast<std::FILE*>(cookie)));
}

int failing_close(void* cookie) {
    std::fclose(static_cast<std::FILE*>(cookie));
    errno = EIO;
    return -1;
}

// A stream over a real file that takes room bytes more, then fails.
struct full_disk {
    std::FILE* file;
    long room;
};

ssize_t full_disk_write(void* cookie, const char* data, std::size_t size) {
    // What fits is written, and the write fails: the file holds a cut line.
    auto* disk = static_cast<full_disk*>(cookie);
    const std::size_t taken = std::min(size, static_cast<std::size_t>(disk->room));
    disk->room -= static_cast<long>(taken);
    std::fwrite(data, 1, taken, disk->file);
    std::fflush(disk->file);
    if (taken < size) {
        errno = ENOSPC;
        return -1;
    }
    return static_cast<ssize_t>(size);
}

int full_disk_seek(void* cookie, off64_t* offset, int whence) {
    auto* disk = static_cast<full_disk*>(cookie);
    if (fseeko(disk->file, static_cast<off_t>(*offset), whence) != 0) return -1;
    *offset = ftello(disk->file);
    return 0;
}

int full_disk_close(void* cookie) {
    auto* disk = static_cast<full_disk*>(cookie);
    const int result = std::fclose(disk->file);
    delete disk;
    return result;
}

}  // namespace
#endif

fake_system::~fake_system() {
    if (flaky_console_ != nullptr) std::fclose(flaky_console_);
    for (const auto& pipe : pipes_) {
        if (pipe.second >= 0) close(pipe.second);
    }
}

bool fake_system::make_console_fail_until_query(int queries_sent) {
#ifdef __GLIBC__
    console_fails_until_query_ = queries_sent;
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
        auto* self = static_cast<fake_system*>(cookie);
        if (static_cast<int>(self->queries.size()) < self->console_fails_until_query_) {
            errno = EIO;
            return -1;
        }
        return pass_write(self->console_out.file, data, size);
    };
    flaky_console_ = fopencookie(this, "w", io);
    if (flaky_console_ == nullptr) return false;
    std::setvbuf(flaky_console_, nullptr, _IONBF, 0);  // each write meets the console at once
    console_stream = flaky_console_;
    return true;
#else
    (void)queries_sent;
    return false;
#endif
}

int fake_system::host_name(char* buf, std::size_t size) {
    if (!host_name_ok) return -1;
    std::snprintf(buf, size, "%s", host.c_str());
    return 0;
}

int fake_system::host_addresses(const char* /*name*/, std::vector<std::uint32_t>* addrs) {
    if (!lookup_ok) return -1;
    for (const std::string& a : host_addrs)
        addrs->push_back(parse_dotted(a));
    return 0;
}

adapter_result fake_system::list_adapters(std::vector<adapter_info>* out, int* error) {
    ++adapter_requests;
    if (adapters_result == adapter_result::failed) *error = adapters_error;
    if (adapters_result == adapter_result::ok) *out = adapters;
    return adapters_result;
}

socket_handle fake_system::udp_open() {
    if (socket_fails) return no_socket;
    ++open_sockets;
    bound = "(unbound)";
    queue.clear();
    dropped = 0;
    broadcast_allowed = false;
    nonblocking = false;
    return 3;
}

link_state fake_system::local_link(std::uint32_t local) {
    const std::string address = format_dotted(local).text;
    const auto listed = [&address](const std::vector<std::string>& addresses) {
        return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
    };
    if (listed(no_link_addresses)) return link_state::no_link;
    if (listed(addresses_not_held)) return link_state::not_held;
    return link_state::up;
}

int fake_system::bind_to(socket_handle /*s*/, const net_addr& local) {
    const std::string address = format_dotted(local.addr).text;
    if (std::find(foreign_addresses.begin(), foreign_addresses.end(), address) != foreign_addresses.end()) return -1;
    bound = address;
    return 0;
}

int fake_system::set_nonblocking(socket_handle /*s*/) {
    nonblocking = true;
    return 0;
}

int fake_system::allow_broadcast(socket_handle /*s*/) {
    broadcast_allowed = true;
    return 0;
}

int fake_system::set_receive_buffer(socket_handle /*s*/, int bytes) {
    receive_buffer = bytes;
    return 0;
}

int fake_system::send_to(socket_handle /*s*/, const void* data, std::size_t size, const net_addr& to) {
    if (!failing_file.empty() && static_cast<int>(queries.size()) == failing_after_queries) {
        // Reopened for reading: what is in the file stays, later writes fail.
        const auto it = opened_.find(failing_file);
        if (it != opened_.end()) it->second = std::freopen(failing_file.c_str(), "r", it->second);
    }
    const std::string dest = format_dotted(to.addr).text;
    if (send_fails && (sends_before_failure < 0 || static_cast<int>(queries.size()) >= sends_before_failure)) return -1;
    if (std::find(unreachable.begin(), unreachable.end(), dest) != unreachable.end()) return -1;
    const auto earlier = static_cast<std::size_t>(
        std::count_if(queries.begin(), queries.end(), [&dest](const fake_query& q) { return q.sent_to == dest; }));
    queries.push_back(
        {bound, dest, port_from_network(to.port), std::string(static_cast<const char*>(data), size), now_ms});
    const std::vector<std::vector<fake_datagram>>& each = replies_to_each[dest];
    for (const fake_datagram& d : earlier < each.size() ? each[earlier] : replies_to[dest]) {
        if (queue_limit >= 0 && static_cast<int>(queue.size()) >= queue_limit)
            ++dropped;
        else
            queue.push_back(d);
    }
    return static_cast<int>(size);
}

namespace {

// The next scripted answer, or one that goes as the queue says.
fake_answer next_answer(std::deque<fake_answer>* answers) {
    if (answers->empty()) return {};
    const fake_answer answer = answers->front();
    answers->pop_front();
    return answer;
}

}  // namespace

int fake_system::receive_from(socket_handle /*s*/, void* data, std::size_t size, bool peek, net_addr* from) {
    watch();
    if (peek) ++peeks;
    const fake_answer answer = next_answer(peek ? &peek_answers : &receive_answers);
    bool oversized = false;
    if (answer.code != 0) {
        // As the platform files answer: what the rule says the failure is.
        const receive_failure failure = judge_receive_failure(answer.system, answer.code);
        if (failure == receive_failure::ride_out) return receive_nothing;
        if (failure == receive_failure::lasting) {
            error_code = answer.code;
            return -1;
        }
        oversized = true;
    }
    if (queue.empty()) return -1;
    if (!peek && receive_fails) {
        if (receives_before_failure <= 0) return -1;
        --receives_before_failure;
    }
    const fake_datagram d = queue.front();
    if (!peek) queue.pop_front();
    const std::size_t n = std::min(size, static_cast<std::size_t>(d.size));
    std::memset(data, 0, n);
    std::memcpy(data, d.text.data(), std::min(n, d.text.size()));
    from->family = address_family_ipv4;
    from->port = port_to_network(30718);
    from->addr = parse_dotted(d.from);
    return static_cast<int>(oversized ? size : n);
}

int fake_system::wait_readable(socket_handle /*s*/, int timeout_ms) {
    watch();
    ++waits;
    const fake_answer answer = next_answer(&wait_answers);
    if (answer.code != 0) {
        if (wait_failure_rides_out(answer.system, answer.code)) return 0;
        error_code = answer.code;
        return -1;
    }
    if (!queue.empty()) return 1;
    advance(timeout_ms);
    return 0;
}

int fake_system::receive_queue_drops(socket_handle /*s*/) { return drops_known ? dropped : -1; }

void fake_system::close_socket(socket_handle /*s*/) { --open_sockets; }

// ftell counts what is still in the stream's buffer too.
void fake_system::watch() {
    if (watched == nullptr) return;
    const long bytes = std::ftell(watched);
    if (bytes > watched_bytes_in_window) watched_bytes_in_window = bytes;
}

void fake_system::advance(std::int64_t ms) {
    now_ms += ms;
    for (const clock_step& step : wall_steps) {
        if (now_ms - ms < step.at_ms && now_ms >= step.at_ms) wall_offset_ms += step.step_ms;
    }
}

// Every reading takes a millisecond, so that code which spins still ends.
std::int64_t fake_system::wall_clock_ms() {
    advance(1);
    return now_ms + wall_offset_ms;
}

std::int64_t fake_system::steady_clock_ms() {
    advance(1);
    return now_ms;
}

void fake_system::sleep_ms(int ms) { advance(ms); }

int fake_system::keep_broken_pipes_from_ending_the_run() {
    ++sigpipe_requests;
    return sigpipe_error;
}

namespace {

// Opening for writing as Windows answers it: fopen "w" (FILE_ATTRIBUTE_NORMAL)
// is refused for a hidden, system or read-only file; a new file given the
// existing one's hidden and system attributes is not, unless it is read-only.
struct windows_files : file_replacer {
    const std::string& path;
    unsigned long& attributes;
    windows_files(const std::string& name, unsigned long& attrs) : path(name), attributes(attrs) {}

    std::FILE* open_plain() override { return open_with(0); }
    std::FILE* open_with(unsigned long asked) override {
        const unsigned long marks = attributes & (file_attribute::hidden | file_attribute::system);
        if ((attributes & file_attribute::read_only) != 0 || (marks & ~asked) != 0) {
            errno = EACCES;
            return nullptr;
        }
        std::FILE* file = std::fopen(path.c_str(), "w");
        if (file != nullptr) attributes = asked | file_attribute::archive;
        return file;
    }
    unsigned long existing_attributes() override { return attributes; }
};

// The read end of a pipe that holds text and is closed for writing: what a
// pipe, a FIFO or /dev/stdin gives. The text must fit the pipe's buffer.
int pipe_holding(const std::string& text) {
    int fds[2] = {-1, -1};
#ifdef _WIN32
    if (_pipe(fds, 65536, _O_BINARY) != 0) return -1;
#else
    if (pipe(fds) != 0) return -1;
#endif
    const auto n = write(fds[1], text.data(), static_cast<unsigned>(text.size()));
    close(fds[1]);
    if (n < 0 || static_cast<std::size_t>(n) != text.size()) {
        close(fds[0]);
        return -1;
    }
    return fds[0];
}

// A stream of its own on the pipe, as opening /dev/stdin again gives: what an
// earlier stream took out of the pipe is gone for it.
std::FILE* stream_on_pipe(int fd, bool binary) {
    const int own = dup(fd);
    if (own < 0) return nullptr;
#ifdef _WIN32
    _setmode(own, binary ? _O_BINARY : _O_TEXT);
#endif
    std::FILE* file = fdopen(own, binary ? "rb" : "r");
    if (file == nullptr) close(own);
    return file;
}

// The file as the Windows C runtime reads it in text mode: CR LF as LF, and
// nothing from the first byte 0x1A on.
std::FILE* as_windows_text_mode(const std::string& path) {
    std::FILE* original = std::fopen(path.c_str(), "rb");
    if (original == nullptr) return nullptr;
    std::string text;
    for (int c = std::getc(original); c != EOF && c != 0x1A; c = std::getc(original)) {
        if (c == '\n' && !text.empty() && text.back() == '\r') text.pop_back();
        text += static_cast<char>(c);
    }
    std::fclose(original);
    std::FILE* copy = std::tmpfile();
    if (copy == nullptr) return nullptr;
    std::fwrite(text.data(), 1, text.size(), copy);
    std::rewind(copy);
    return copy;
}

}  // namespace

std::FILE* fake_system::open_file(const std::string& path, const char* mode) {
    std::FILE* file = nullptr;
    const auto windows = windows_attributes.find(path);
    const bool reading = mode[0] == 'r';
    const bool binary = std::strchr(mode, 'b') != nullptr;
    if (const auto pipe = pipe_files.find(path); pipe != pipe_files.end() && reading) {
        auto [made, added] = pipes_.try_emplace(path, -1);
        if (added) made->second = pipe_holding(pipe->second);
        file = made->second >= 0 ? stream_on_pipe(made->second, binary) : nullptr;
    } else if (windows_text_mode && reading && !binary) {
        file = as_windows_text_mode(path);
    } else if (windows != windows_attributes.end() && std::strcmp(mode, "w") == 0) {
        windows_files files(path, windows->second);
        file = replace_file(files);
    } else {
        file = std::fopen(path.c_str(), mode);
    }
#ifdef __GLIBC__
    if (file != nullptr && path == full_disk_file) {
        cookie_io_functions_t io{};
        io.write = full_disk_write;
        io.seek = full_disk_seek;
        io.close = full_disk_close;
        auto* disk = new full_disk{file, full_disk_room};
        std::FILE* wrapped = fopencookie(disk, mode, io);
        if (wrapped == nullptr) full_disk_close(disk);
        file = wrapped;
    }
    if (file != nullptr && path == close_failing_file) {
        cookie_io_functions_t io{};
        io.write = pass_write;
        io.close = failing_close;
        std::FILE* wrapped = fopencookie(file, mode, io);
        if (wrapped == nullptr) std::fclose(file);
        file = wrapped;
    }
#endif
    if (file != nullptr) opened_[path] = file;
    return file;
}

bool fake_system::same_file(std::FILE* file, const std::string& path) {
    for (const auto& [opened_path, opened] : opened_) {
        if (opened != file) continue;
        std::error_code unknown;
        return std::filesystem::equivalent(opened_path, path, unknown);
    }
    return false;
}

std::string fake_system::output_stream_file(const std::string& path) {
    const auto it = stream_files.find(path);
    return it != stream_files.end() ? it->second : std::string();
}

int fake_system::close_cutting_back(std::FILE* file, long long size) {
    std::string path;
    for (auto it = opened_.begin(); it != opened_.end(); ++it) {
        if (it->second != file) continue;
        path = it->first;
        opened_.erase(it);
        break;
    }
    std::fclose(file);
    std::error_code error;
    if (!path.empty()) std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size), error);
    return error.value();
}

void fake_system::write_error(const std::string& message) {
    std::fwrite(message.data(), 1, message.size(), errors_out.file);
    if (errors_into_console) {
        // A descriptor of its own on the console's file, as standard error
        // has: what the console's stream still buffers comes after it.
        std::fflush(errors_out.file);
        const int fd = dup(fileno(console_out.file));
        if (fd >= 0) {
            if (write(fd, message.data(), static_cast<unsigned>(message.size())) < 0) std::perror("fake_system");
            close(fd);
        }
    }
}

std::string fake_system::error_text(error_source source, int code) {
    if (source == error_source::c_runtime) return std::strerror(code);
    const std::string text = "socket error " + std::to_string(code);
    return socket_texts_numbered ? text + " (error " + std::to_string(code) + ")" : text;
}

adapter_info fake_adapter(int index, const std::string& address, const std::string& mask) {
    return {index, "{adapter-" + std::to_string(index) + "}", "Test Ethernet " + std::to_string(index), address, mask};
}

}  // namespace trawlnet
