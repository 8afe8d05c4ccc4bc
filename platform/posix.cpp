// The platform seam on Linux: glibc's allocator, the terminal, POSIX files, threads and mappings, /proc.
#include "platform/platform.h"
#include "platform/memory_policy.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <new>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <type_traits>
#include <utility>
#include <langinfo.h>
#include <unistd.h>

namespace kelvane::platform {

namespace {

// glibc gives each thread that allocates while the arenas in use are taken an arena of its own, up to eight per
// CPU, and each new arena reserves a heap of 64 MiB of address space (mapping twice that for a moment, to align
// it) wherever the limits leave room for it, and falls back to an existing arena where they do not. Until the
// run's plan says how many arenas its address room holds (allow_arenas), every thread is held to the main one,
// so that none reserves an arena that a budget would not know of (measured: a worker that starts and allocates
// adds its stack and guard page to VmSize, and a second arena, where one could be made, 64 MiB more).
constexpr int arena_count = 1;

}  // namespace

void prepare_process()
{
    mallopt(M_ARENA_MAX, arena_count);
    // glibc raises its mapping threshold to the size of the last large block freed and keeps later blocks
    // below it in its heap, where the freed ones stay resident beside the next track's. A fixed threshold keeps
    // every extracted entry in a mapping of its own, returned when the track is done.
    // (The PCM storage is a mapping kept by the conversion itself.)
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // A write past RLIMIT_FSIZE would otherwise end the process by SIGXFSZ, and a write to a pipe whose reader
    // has gone by SIGPIPE; ignored, the write fails with EFBIG or EPIPE and the run ends as on any failed write.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
    sigaction(SIGPIPE, &ignore, nullptr);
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

std::size_t terminal_columns(console_stream stream)
{
    winsize size{};
    const int descriptor = stream == console_stream::output ? STDOUT_FILENO : STDERR_FILENO;
    return ioctl(descriptor, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

std::string terminal_form_of_system_text(std::string_view text)
{
    return std::string(text);
}

bool write_text(console_stream stream, std::string_view text)
{
    std::FILE* const file = stream == console_stream::output ? stdout : stderr;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fflush(file) == 0 && written;
}

std::vector<std::wstring> wide_arguments()
{
    return {};
}

std::wstring mended_folder_argument(std::wstring argument)
{
    return argument;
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

bool is_system_help_switch(std::wstring_view /*argument*/) noexcept
{
    return false;
}

std::string_view documentation_location() noexcept
{
    return "man kelvane";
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

int why_not_directory(const system_path& native)
{
    struct stat status {};
    if (::stat(native.narrow.c_str(), &status) != 0) {
        return errno;
    }
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

std::vector<folder_entry> list_folder(const system_path& folder, std::size_t limit)
{
    std::vector<folder_entry> entries;
    boost::system::error_code error;
    boost::filesystem::directory_iterator entry(boost::filesystem::path(folder.narrow), error);
    for (; !error && entry != boost::filesystem::directory_iterator() && entries.size() < limit;
         entry.increment(error)) {
        boost::system::error_code status_error;
        const bool directory = boost::filesystem::is_directory(entry->path(), status_error);
        entries.push_back({{L"", entry->path().string()}, entry->path().filename().string(), directory});
    }
    return entries;
}

bool is_read_only_file(const system_path& path, const system_path& folder) noexcept
{
    if (!is_regular_file(path) || ::access(path.narrow.c_str(), W_OK) == 0) {
        return false;
    }
    // EPERM: an immutable file, which refuses even root.
    return (errno == EACCES || errno == EPERM) && ::access(folder.narrow.c_str(), W_OK | X_OK) == 0;
}

bool is_regular_file(const system_path& path) noexcept
{
    struct stat status {};
    return ::stat(path.narrow.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool open_output_stream(std::ofstream& stream, const system_path& path)
{
    stream.open(path.narrow, std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
    return stream.is_open() && stream.good();
}

namespace {

// An open repeated while a signal interrupts it.
opened_file opened(const std::string& narrow, int flags, mode_t mode = 0)
{
    for (;;) {
        const int descriptor = ::open(narrow.c_str(), flags, mode);
        if (descriptor >= 0) {
            return {descriptor, 0};
        }
        if (errno != EINTR) {
            return {-1, errno};
        }
    }
}

}  // namespace

void prefer_sparse(int /*descriptor*/) {}

opened_file open_raw_output(const system_path& path)
{
    return open_raw_output(path.narrow);
}

opened_file open_raw_output(const std::string& narrow)
{
    return opened(narrow, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
}

folder_lock::~folder_lock()
{
    release();
}

folder_lock::folder_lock(folder_lock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

folder_lock& folder_lock::operator=(folder_lock&& other) noexcept
{
    if (this != &other) {
        release();
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

void folder_lock::release() noexcept
{
    // Closing the folder's descriptor, the only one of this open, lets its lock go.
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

lock_state lock_folder(const system_path& folder, int /*music_descriptor*/, folder_lock& lock)
{
    lock.release();
    // The folder, not music.dat: outputs that are devices (/dev/null) or links elsewhere are shared by runs on
    // other folders, while a folder reached by two names is one lock.
    const int descriptor = ::open(folder.narrow.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return lock_state::unsupported;
    }
    for (;;) {
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
            lock.descriptor_ = descriptor;
            return lock_state::held;
        }
        if (errno != EINTR) {
            break;
        }
    }
    const bool busy = errno == EWOULDBLOCK;
    ::close(descriptor);
    return busy ? lock_state::busy : lock_state::unsupported;
}

namespace {

// A transfer call repeated while a signal interrupts it: the bytes it moved, or its failure with errno.
template <typename call_function>
transfer_result uninterrupted(call_function call)
{
    for (;;) {
        const ssize_t done = call();
        if (done >= 0) {
            return {static_cast<std::size_t>(done), false, 0};
        }
        if (errno != EINTR) {
            return {0, true, errno};
        }
    }
}

}  // namespace

transfer_result write_raw(int descriptor, const void* bytes, std::size_t count)
{
    return uninterrupted([&] { return ::write(descriptor, bytes, count); });
}

transfer_result write_raw_at(int descriptor, const void* bytes, std::size_t count, std::uint64_t offset)
{
    return uninterrupted([&] { return ::pwrite(descriptor, bytes, count, static_cast<off_t>(offset)); });
}

transfer_result read_raw_at(int descriptor, void* bytes, std::size_t count, std::uint64_t offset)
{
    return uninterrupted([&] { return ::pread(descriptor, bytes, count, static_cast<off_t>(offset)); });
}

file_status truncate_raw(int descriptor, std::uint64_t length)
{
    while (::ftruncate(descriptor, static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) {
            return {true, errno};
        }
    }
    return {};
}

void reserve_raw(int descriptor, std::uint64_t offset, std::uint64_t count) noexcept
{
    while (::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(count)) != 0 &&
           errno == EINTR) {
    }
}

file_status close_raw(int descriptor)
{
    // Linux releases the descriptor even when close reports an error, so it is never retried; the error
    // (a delayed write error of the file system) still means bytes may be lost.
    if (::close(descriptor) == 0 || errno == EINTR) {
        return {};
    }
    return {true, errno};
}

bool regular_file_length(int descriptor, std::uint64_t& length)
{
    struct stat facts {};
    if (::fstat(descriptor, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        return false;
    }
    length = static_cast<std::uint64_t>(facts.st_size);
    return true;
}

free_space free_space_of(const system_path& path)
{
    free_space space;
    struct stat kind {};
    struct statvfs facts {};
    // A device (/dev/full) lies on no file system of its own.
    if (::stat(path.narrow.c_str(), &kind) != 0 || !(S_ISREG(kind.st_mode) || S_ISDIR(kind.st_mode)) ||
        ::statvfs(path.narrow.c_str(), &facts) != 0) {
        return space;
    }
    space.known = true;
    space.bytes = static_cast<std::uint64_t>(facts.f_bavail) * facts.f_frsize;
    // The mount point is the last folder up from the path that lies on the same device.
    char* resolved = ::realpath(path.narrow.c_str(), nullptr);
    if (resolved == nullptr) {
        space.where = path.narrow;
        return space;
    }
    std::string where = resolved;
    std::free(resolved);
    struct stat own {};
    if (::stat(where.c_str(), &own) == 0) {
        while (where != "/") {
            const std::size_t slash = where.rfind('/');
            const std::string parent = slash == 0 ? std::string("/") : where.substr(0, slash);
            struct stat above {};
            if (::stat(parent.c_str(), &above) != 0 || above.st_dev != own.st_dev) {
                break;
            }
            where = parent;
        }
    }
    space.where = where;
    return space;
}

namespace {

// The signal noted, written by the handler alone (a lock-free atomic, which a handler may store).
std::atomic<int> noted_interrupt{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int watched_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous_actions[std::size(watched_signals)];
bool watching = false;

extern "C" void note_interrupt(int signal)
{
    int none = 0;
    noted_interrupt.compare_exchange_strong(none, signal);
}

}  // namespace

void watch_interrupts()
{
    noted_interrupt.store(0);
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(watched_signals); ++i) {
        sigaction(watched_signals[i], nullptr, &previous_actions[i]);
        if (previous_actions[i].sa_handler != SIG_IGN) {
            sigaction(watched_signals[i], &action, nullptr);
        }
    }
    watching = true;
}

void unwatch_interrupts() noexcept
{
    if (!watching) {
        return;
    }
    for (std::size_t i = 0; i < std::size(watched_signals); ++i) {
        sigaction(watched_signals[i], &previous_actions[i], nullptr);
    }
    watching = false;
}

int interrupt_signal() noexcept
{
    return noted_interrupt.load();
}

void end_by_interrupt(int signal) noexcept
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal);
    pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
    std::fflush(nullptr);
    ::raise(signal);
    _exit(128 + signal);
}

opened_file open_raw_input(const system_path& path)
{
    return open_raw_input(path.narrow);
}

opened_file open_raw_input(const std::string& narrow)
{
    const opened_file file = opened(narrow, O_RDONLY | O_CLOEXEC);
    // Linux opens a directory for reading and fails only its reads; its reason is told at the open, as Windows
    // does.
    struct stat status {};
    if (file && fstat(file.descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(file.descriptor);
        return {-1, EISDIR};
    }
    return file;
}

transfer_result read_raw(int descriptor, void* bytes, std::size_t count)
{
    return uninterrupted([&] { return ::read(descriptor, bytes, count); });
}

seek_result seek_raw(int descriptor, std::int64_t position, seek_origin origin)
{
    const int whence = origin == seek_origin::start ? SEEK_SET : origin == seek_origin::current ? SEEK_CUR : SEEK_END;
    const off_t reached = ::lseek(descriptor, static_cast<off_t>(position), whence);
    if (reached < 0) {
        return {0, true, errno};
    }
    return {static_cast<std::uint64_t>(reached), false, 0};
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

void discard_unused_stack() noexcept
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
        return;
    }
    void* base = nullptr;
    std::size_t size = 0;
    const int code = pthread_attr_getstack(&attributes, &base, &size);
    pthread_attr_destroy(&attributes);
    if (code != 0) {
        return;
    }
    // The stack grows down from base + size; everything below the frame of this call, past a margin, is unused.
    volatile char marker = 0;
    constexpr std::uintptr_t margin = 256 * 1024;
    const auto low = reinterpret_cast<std::uintptr_t>(base);
    const auto here = reinterpret_cast<std::uintptr_t>(&marker);
    if (here < low + margin + page_size()) {
        return;
    }
    const std::uintptr_t end = (here - margin) & ~(static_cast<std::uintptr_t>(page_size()) - 1);
    madvise(base, end - low, MADV_DONTNEED);
}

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

void allow_arenas(std::size_t count) noexcept
{
    mallopt(M_ARENA_MAX, static_cast<int>(std::clamp<std::size_t>(count, 1, INT_MAX)));
}

std::uint64_t arena_address_bytes_each() noexcept
{
    return arena_address_bytes;
}

std::uint64_t kept_stacks_address_bytes() noexcept
{
    return stack_cache_bytes;
}

std::uint64_t worker_address_bytes(std::size_t stack_bytes) noexcept
{
    // glibc maps the guard page beside the stack size asked for; the thread's allocations share the main arena.
    return std::uint64_t{stack_bytes} + page_size();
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

namespace {

// The whole of a file, read to its end (the files of /proc and /sys/fs/cgroup report no size); nothing when
// it cannot be opened or read.
std::optional<std::string> read_text(const std::string& path)
{
    std::ifstream file(path, std::ios_base::in | std::ios_base::binary);
    if (!file.is_open()) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        return std::nullopt;
    }
    return std::move(text).str();
}

// What a resource limit leaves beyond the status field that counts against it; no limit when the limit is
// infinite or cannot be read. A field that cannot be read counts as nothing used.
std::uint64_t limit_room(int resource, std::string_view status, std::string_view field)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return UINT64_MAX;
    }
    std::uint64_t used = 0;
    if (!parse_kib_field(status, field, used)) {
        used = 0;
    }
    return address_room(static_cast<std::uint64_t>(limit.rlim_cur), used);
}

}  // namespace

memory_room available_room()
{
    memory_room room;
    if (const std::optional<std::string> meminfo = read_text("/proc/meminfo")) {
        room.resident = mem_available_room(*meminfo);
    }
    const std::optional<std::string> self = read_text("/proc/self/cgroup");
    const std::optional<std::string> mounts = read_text("/proc/self/mountinfo");
    for (const cgroup_version version : {cgroup_version::v2, cgroup_version::v1}) {
        std::string cgroup;
        std::string mount;
        if (self && mounts && parse_cgroup_path(*self, version, cgroup) &&
            parse_cgroup_mount(*mounts, version, mount)) {
            room.resident = std::min(room.resident, cgroup_tree_room(version, cgroup, [&](const std::string& name) {
                                         return read_text(mount + name);
                                     }));
        }
    }
    const std::string status = read_text("/proc/self/status").value_or(std::string());
    // Since Linux 4.7 RLIMIT_DATA counts every private writable mapping, thread stacks included.
    const std::uint64_t as_room = limit_room(RLIMIT_AS, status, "VmSize");
    const std::uint64_t data_room = limit_room(RLIMIT_DATA, status, "VmData");
    room.address_space = std::min(as_room, data_room);
    if (rlimit limit{}; room.address_space != UINT64_MAX &&
                        getrlimit(as_room <= data_room ? RLIMIT_AS : RLIMIT_DATA, &limit) == 0) {
        room.address_limit = static_cast<std::uint64_t>(limit.rlim_cur);
    }
    return room;
}

}  // namespace kelvane::platform
