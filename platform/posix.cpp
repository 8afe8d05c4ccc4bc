// The platform seam on Linux: glibc's allocator, the terminal, POSIX files, threads and mappings, /proc.
#include "platform/platform.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <type_traits>
#include <langinfo.h>
#include <unistd.h>

namespace kelvane::platform {

void prepare_process()
{
    // glibc raises its mapping threshold to the size of the last large block freed and keeps later blocks
    // below it in its heap, where the freed ones stay resident beside the next track's. A fixed threshold keeps
    // every extracted entry in a mapping of its own, returned when the track is done.
    // (The PCM storage is a mapping kept by the conversion itself.)
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

// Linux has no "pause" command, and the tool runs no shell: when a person is at a terminal, wait for Enter;
// otherwise go on at once.
void pause_after_usage()
{
    if (isatty(STDIN_FILENO) == 0) {
        return;
    }
    int c = 0;
    do {
        c = std::getchar();
    } while (c != '\n' && c != EOF);
}

std::string terminal_code_set()
{
    return describe_terminal(console_stream::output).code_set;
}

terminal_facts describe_terminal(console_stream stream)
{
    const int descriptor = stream == console_stream::output ? STDOUT_FILENO : STDERR_FILENO;
    terminal_facts facts;
    if (isatty(descriptor) == 0) {
        return facts;
    }
    facts.terminal = true;
    facts.code_set = nl_langinfo(CODESET);
    winsize size{};
    if (ioctl(descriptor, TIOCGWINSZ, &size) == 0) {
        facts.columns = size.ws_col;
    }
    return facts;
}

void write_text(console_stream stream, std::string_view text)
{
    std::FILE* const file = stream == console_stream::output ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
}

std::vector<std::wstring> wide_arguments()
{
    return {};
}

bool console_closes_with_us(std::size_t console_processes, bool input_is_console) noexcept
{
    return console_processes == 1 && input_is_console;
}

// A terminal on Linux outlives the program, whoever started it.
void hold_console_before_exit() {}

std::string shown_path(const system_path& path)
{
    return path.narrow;
}

bool pause_wants_prompt()
{
    return isatty(STDIN_FILENO) != 0 && isatty(STDERR_FILENO) != 0;
}

wchar_t native_separator() noexcept
{
    return L'/';
}

directory_test test_directory(const system_path& native, std::string& message)
{
    // Boost gets the narrow bytes: its wide path constructor would convert through the locale and throw on
    // the codes that carry undecodable bytes.
    const boost::filesystem::path path(native.narrow);
    try {
        return boost::filesystem::is_directory(path) ? directory_test::directory : directory_test::not_directory;
    } catch (const boost::filesystem::filesystem_error& error) {
        message = error.code().message();
        return directory_test::failed;
    }
}

bool open_output_stream(std::ofstream& stream, const system_path& path)
{
    stream.open(path.narrow, std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
    return stream.is_open() && stream.good();
}

int open_raw_output(const system_path& path)
{
    return open_raw_output(path.narrow);
}

int open_raw_output(const std::string& narrow)
{
    return ::open(narrow.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

std::int64_t write_raw(int descriptor, const void* bytes, std::size_t count)
{
    for (;;) {
        const ssize_t written = ::write(descriptor, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        return written < 0 ? -1 : static_cast<std::int64_t>(written);
    }
}

bool close_raw(int descriptor)
{
    // Linux releases the descriptor even when close reports an error, so it is never retried; the error
    // (a delayed write error of the file system) still means bytes may be lost.
    return ::close(descriptor) == 0 || errno == EINTR;
}

int open_raw_input(const system_path& path)
{
    return open_raw_input(path.narrow);
}

int open_raw_input(const std::string& narrow)
{
    for (;;) {
        const int descriptor = ::open(narrow.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0 && errno == EINTR) {
            continue;
        }
        // Linux opens a directory for reading and fails only its reads; its reason is told at the open, as
        // Windows does.
        struct stat status {};
        if (descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
            ::close(descriptor);
            errno = EISDIR;
            return -1;
        }
        return descriptor;
    }
}

std::int64_t read_raw(int descriptor, void* bytes, std::size_t count)
{
    for (;;) {
        const ssize_t got = ::read(descriptor, bytes, count);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got < 0 ? -1 : static_cast<std::int64_t>(got);
    }
}

std::int64_t seek_raw(int descriptor, std::int64_t position, seek_origin origin)
{
    const int whence = origin == seek_origin::start ? SEEK_SET : origin == seek_origin::current ? SEEK_CUR : SEEK_END;
    const off_t reached = ::lseek(descriptor, static_cast<off_t>(position), whence);
    return reached < 0 ? -1 : static_cast<std::int64_t>(reached);
}

int last_file_error() noexcept
{
    return errno;
}

std::string file_error_text(int code)
{
    return std::generic_category().message(code);
}

std::size_t page_size() noexcept
{
    static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

void* map_pages(std::size_t length) noexcept
{
    void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    // Huge pages take a 512th of the faults where the system allows them; advice only.
    static_cast<void>(madvise(mapping, length, MADV_HUGEPAGE));
    return mapping;
}

void unmap_pages(void* pages, std::size_t length) noexcept
{
    munmap(pages, length);
}

void discard_pages(void* pages, std::size_t length) noexcept
{
    static_cast<void>(madvise(pages, length, MADV_DONTNEED));
}

// glibc's pthread_t is an integer: it is the handle itself.
static_assert(std::is_integral_v<pthread_t> && sizeof(pthread_t) <= sizeof(std::uintptr_t));

namespace {

// The entry and its argument, owned by the new thread once it is started.
struct thread_start {
    thread_entry entry;
    void* argument;
};

void* run_thread(void* start)
{
    const thread_start started = *static_cast<thread_start*>(start);
    delete static_cast<thread_start*>(start);
    started.entry(started.argument);
    return nullptr;
}

}  // namespace

bool start_thread(std::size_t stack_bytes, thread_entry entry, void* argument, std::uintptr_t& handle,
                  std::string& error)
{
    auto* start = new (std::nothrow) thread_start{entry, argument};
    if (start == nullptr) {
        error = std::generic_category().message(ENOMEM);
        return false;
    }
    pthread_attr_t attributes;
    pthread_t thread{};
    int code = pthread_attr_init(&attributes);
    if (code == 0) {
        code = pthread_attr_setstacksize(&attributes, stack_bytes);
        if (code == 0) {
            code = pthread_create(&thread, &attributes, run_thread, start);
        }
        pthread_attr_destroy(&attributes);
    }
    if (code != 0) {
        delete start;
        error = std::generic_category().message(code);
        return false;
    }
    handle = static_cast<std::uintptr_t>(thread);
    return true;
}

void join_thread(std::uintptr_t handle) noexcept
{
    pthread_join(static_cast<pthread_t>(handle), nullptr);
}

std::size_t available_cpus() noexcept
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&set);
    return count < 1 ? 1 : static_cast<std::size_t>(count);
}

bool available_memory(std::uint64_t& bytes)
{
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    constexpr std::string_view field = "MemAvailable:";
    while (std::getline(meminfo, line)) {
        if (!line.starts_with(field)) {
            continue;
        }
        const std::size_t start = line.find_first_not_of(' ', field.size());
        if (start == std::string::npos) {
            return false;
        }
        std::uint64_t kib = 0;
        const auto [end, error] = std::from_chars(line.data() + start, line.data() + line.size(), kib);
        if (error != std::errc() || std::string_view(end, line.data() + line.size()) != " kB" ||
            kib > UINT64_MAX / 1024) {
            return false;
        }
        bytes = kib * 1024;
        return true;
    }
    return false;
}

}  // namespace kelvane::platform
