// The platform seam on Windows: the command interpreter's pause, wide paths, the C runtime's binary files,
// virtual memory, threads whose stack is reserved at creation, and the system's own messages.
#include "platform/platform.h"
#include "platform/memory_policy.h"

#include <windows.h>
// Version 2: GetProcessMemoryInfo from kernel32 itself, with no psapi.dll to import.
#define PSAPI_VERSION 2
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <shellapi.h>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <new>
#include <process.h>
#include <sys/stat.h>
#include <system_error>
#include <utility>

#include "platform/windows_files.h"

namespace kelvane::platform {
namespace {

// The system's message for an error code in the ANSI code page, as it gives it; empty when it has none.
std::string system_message(DWORD code)
{
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message;
    if (length != 0 && text != nullptr) {
        message.assign(text, length);
    }
    LocalFree(text);
    return message;
}

}  // namespace

// Nothing to set: the C runtime's standard streams are in text mode from the start, as the console texts need.
void prepare_process() {}

void pause_after_usage()
{
    static_cast<void>(std::system("pause"));
}

std::string terminal_code_set()
{
    return describe_terminal(console_stream::output).code_set;
}

terminal_facts describe_terminal(console_stream stream)
{
    const HANDLE handle = GetStdHandle(stream == console_stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    terminal_facts facts;
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) {
        return facts;
    }
    facts.terminal = true;
    facts.code_set = "UTF-8";  // taken to wide text by write_text
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(handle, &info) != 0 && info.srWindow.Right >= info.srWindow.Left) {
        facts.columns = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    }
    return facts;
}

std::size_t terminal_columns(console_stream stream)
{
    const HANDLE handle = GetStdHandle(stream == console_stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(handle, &info) == 0 ||
        info.srWindow.Right < info.srWindow.Left) {
        return 0;
    }
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

namespace {

// UTF-8 as wide text; bytes that form no character become U+FFFD.
std::wstring wide_of_utf_8(std::string_view text)
{
    if (text.empty() || text.size() >= static_cast<std::size_t>(INT_MAX / 2)) {
        return std::wstring();
    }
    const int length = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    const int converted = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), needed);
    wide.resize(converted > 0 ? static_cast<std::size_t>(converted) : 0);
    return wide;
}

// Wide text as UTF-8; empty when the system cannot convert it.
std::string utf_8_of_wide(std::wstring_view wide)
{
    if (wide.empty() || wide.size() >= static_cast<std::size_t>(INT_MAX / 4)) {
        return std::string();
    }
    const int length = static_cast<int>(wide.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return std::string();
    }
    std::string text(static_cast<std::size_t>(needed), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), needed, nullptr, nullptr) != needed) {
        return std::string();
    }
    return text;
}

bool is_console(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

std::string terminal_form_of_system_text(std::string_view text)
{
    // FormatMessageA and the C runtime's messages are in the ANSI code page, which is never UTF-8 here.
    if (text.empty() || text.size() >= static_cast<std::size_t>(INT_MAX / 2)) {
        return std::string(text);
    }
    const int length = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) {
        return std::string(text);
    }
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), needed) != needed) {
        return std::string(text);
    }
    const std::string converted = utf_8_of_wide(wide);
    return converted.empty() ? std::string(text) : converted;
}

bool write_text(console_stream stream, std::string_view text)
{
    std::FILE* const file = stream == console_stream::output ? stdout : stderr;
    const HANDLE handle = GetStdHandle(stream == console_stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (is_console(handle)) {
        std::fflush(file);
        const std::wstring wide = wide_of_utf_8(text);
        std::size_t done = 0;
        while (done < wide.size()) {
            constexpr std::size_t largest = 16384;
            const DWORD count = static_cast<DWORD>(wide.size() - done < largest ? wide.size() - done : largest);
            DWORD written = 0;
            if (WriteConsoleW(handle, wide.data() + done, count, &written, nullptr) == 0 || written == 0) {
                return false;
            }
            done += written;
        }
        return true;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fflush(file) == 0 && written;
}

std::vector<std::wstring> wide_arguments()
{
    std::vector<std::wstring> arguments;
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr) {
        return arguments;
    }
    for (int i = 0; i < count; ++i) {
        arguments.emplace_back(words[i]);
    }
    LocalFree(words);
    return arguments;
}

std::wstring mended_folder_argument(std::wstring argument)
{
    if (!argument.empty() && argument.back() == L'"') {
        argument.back() = L'\\';
    }
    return argument;
}

bool console_closes_with_us(std::size_t console_processes, bool input_is_console) noexcept
{
    return console_processes == 1 && input_is_console;
}

void hold_console_before_exit()
{
    DWORD processes[2] = {0, 0};
    const DWORD count = GetConsoleProcessList(processes, 2);
    if (console_closes_with_us(count, is_console(GetStdHandle(STD_INPUT_HANDLE)))) {
        static_cast<void>(std::system("pause"));
    }
}

std::string shown_path(const system_path& path)
{
    const std::string shown = utf_8_of_wide(path.wide);
    return shown.empty() ? path.narrow : shown;
}

// The command interpreter's pause prints its own prompt.
bool pause_wants_prompt()
{
    return false;
}

bool is_system_help_switch(std::wstring_view argument) noexcept
{
    return argument == L"/?";
}

std::string_view documentation_location() noexcept
{
    return "README.txt beside kelvane.exe";
}

wchar_t native_separator() noexcept
{
    return L'\\';
}

namespace {

// A folder reached through a reparse point, a mount point, a junction or a symbolic link to a folder (Wine
// reports its mounts and the Linux side's symbolic links so), is the folder that opening it reaches: Boost's test
// does not follow such a point. Anything else behind the point (a file, nothing) is no folder.
bool reaches_folder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    // No access asked: the attributes alone are read. FILE_FLAG_BACKUP_SEMANTICS opens a folder; without
    // FILE_FLAG_OPEN_REPARSE_POINT the open follows the point to what it names.
    const HANDLE reached = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (reached == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool folder = GetFileInformationByHandle(reached, &information) != 0 &&
                        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CloseHandle(reached);
    return folder;
}

}  // namespace

directory_test test_directory(const system_path& native, std::string& message)
{
    // Boost's path is wide on Windows: the system gets the text as it is, with no code page in between.
    const std::wstring wide = path_for_system(native.wide);
    const boost::filesystem::path path(wide);
    try {
        return boost::filesystem::is_directory(path) || reaches_folder(wide) ? directory_test::directory
                                                                              : directory_test::not_directory;
    } catch (const boost::filesystem::filesystem_error& error) {
        message = system_message(static_cast<DWORD>(error.code().value()));
        return directory_test::failed;
    }
}

bool open_output_stream(std::ofstream& stream, const system_path& path)
{
    stream.open(path_for_system(path.wide).c_str(), std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
    return stream.is_open() && stream.good();
}

// Binary mode: in text mode the C runtime would write every byte 0A of the PCM as 0D 0A.
constexpr int raw_output_flags = _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT;

void prefer_sparse(int descriptor)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    DWORD volume_flags = 0;
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
        !GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &volume_flags, nullptr, 0)) {
        return;
    }
    // A file left unmarked is written as any other: its gaps are filled with zeros first.
    static_cast<void>(mark_sparse_on_volume(reinterpret_cast<std::uintptr_t>(handle), volume_flags));
}

namespace {

// The C runtime's open: the descriptor, or errno's reason.
opened_file opened(int descriptor)
{
    return descriptor >= 0 ? opened_file{descriptor, 0} : opened_file{-1, errno};
}

}  // namespace

opened_file open_raw_output(const system_path& path)
{
    return opened(_wopen(path_for_system(path.wide).c_str(), raw_output_flags, _S_IREAD | _S_IWRITE));
}

opened_file open_raw_output(const std::string& narrow)
{
    return opened(_open(narrow.c_str(), raw_output_flags, _S_IREAD | _S_IWRITE));
}

transfer_result write_raw(int descriptor, const void* bytes, std::size_t count)
{
    // _write takes an unsigned int count; the caller loops over the rest.
    constexpr std::size_t largest_write = std::size_t{1} << 30;
    const int written = _write(descriptor, bytes, static_cast<unsigned>(count < largest_write ? count : largest_write));
    if (written < 0) {
        return {0, true, errno};
    }
    return {static_cast<std::size_t>(written), false, 0};
}

file_status close_raw(int descriptor)
{
    if (_close(descriptor) == 0) {
        return {};
    }
    return {true, errno};
}

namespace {

// An OVERLAPPED offset on a handle opened for synchronous I/O positions that one call alone.
OVERLAPPED at_offset(std::uint64_t offset)
{
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

// The C runtime's errno codes name every file error of the tool, so the system's codes of the calls made
// without it are told in the same terms.
int errno_of(DWORD code)
{
    switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_FILE_TOO_LARGE: return EFBIG;
    case ERROR_INVALID_HANDLE: return EBADF;
    default: return EIO;
    }
}

// ReadFile and WriteFile take a DWORD count; the callers loop over the rest.
DWORD one_call(std::size_t count)
{
    constexpr std::size_t largest = std::size_t{1} << 30;
    return static_cast<DWORD>(count < largest ? count : largest);
}

}  // namespace

int why_not_directory(const system_path& native)
{
    const DWORD attributes = GetFileAttributesW(path_for_system(native.wide).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        switch (const DWORD code = GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ENOENT;
        case ERROR_DIRECTORY: return ENOTDIR;
        default: return errno_of(code);
        }
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
}

std::vector<folder_entry> list_folder(const system_path& folder, std::size_t limit)
{
    std::vector<folder_entry> entries;
    boost::system::error_code error;
    // A long folder is walked by its extended-length form; its entries are named as a person writes them.
    boost::filesystem::directory_iterator entry(boost::filesystem::path(path_for_system(folder.wide)), error);
    for (; !error && entry != boost::filesystem::directory_iterator() && entries.size() < limit;
         entry.increment(error)) {
        boost::system::error_code status_error;
        const bool directory = boost::filesystem::is_directory(entry->path(), status_error);
        entries.push_back({{without_extended_prefix(entry->path().wstring()), ""},
                           shown_path({entry->path().filename().wstring(), ""}),
                           directory});
    }
    return entries;
}

namespace {

// A path's attributes, asked by its form for the system; none when even that form cannot be had.
DWORD attributes_of(const std::wstring& native) noexcept
{
    try {
        return GetFileAttributesW(path_for_system(native).c_str());
    } catch (const std::bad_alloc&) {
        return INVALID_FILE_ATTRIBUTES;
    }
}

}  // namespace

bool is_read_only_file(const system_path& path, const system_path& /*folder*/) noexcept
{
    const DWORD attributes = attributes_of(path.wide);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool is_regular_file(const system_path& path) noexcept
{
    const DWORD attributes = attributes_of(path.wide);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

transfer_result write_raw_at(int descriptor, const void* bytes, std::size_t count, std::uint64_t offset)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    OVERLAPPED position = at_offset(offset);
    DWORD written = 0;
    if (!WriteFile(handle, bytes, one_call(count), &written, &position)) {
        return {0, true, errno_of(GetLastError())};
    }
    return {written, false, 0};
}

transfer_result read_raw_at(int descriptor, void* bytes, std::size_t count, std::uint64_t offset)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    OVERLAPPED position = at_offset(offset);
    DWORD got = 0;
    if (!ReadFile(handle, bytes, one_call(count), &got, &position)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) {
            return {};
        }
        return {0, true, errno_of(code)};
    }
    return {got, false, 0};
}

void reserve_raw(int /*descriptor*/, std::uint64_t /*offset*/, std::uint64_t /*count*/) noexcept {}

file_status truncate_raw(int descriptor, std::uint64_t length)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) {
        return {true, errno_of(GetLastError())};
    }
    return {};
}

folder_lock::~folder_lock()
{
    release();
}

folder_lock::folder_lock(folder_lock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

folder_lock& folder_lock::operator=(folder_lock&& other) noexcept
{
    descriptor_ = std::exchange(other.descriptor_, -1);
    return *this;
}

// The lock lives with music.dat's handle, which the system closes at the latest when the process ends; nothing
// is kept here, so that no unlock can reach a handle that was closed and given to another file.
void folder_lock::release() noexcept
{
    descriptor_ = -1;
}

namespace {

// A byte that no write of music.dat reaches (its offsets are 32-bit fields): the system's byte-range locks bar
// other handles from the bytes they cover, and a reader of the finished file never comes near this one.
constexpr std::uint64_t lock_byte = std::uint64_t{1} << 62;

}  // namespace

lock_state lock_folder(const system_path& /*folder*/, int music_descriptor, folder_lock& lock)
{
    lock.release();
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(music_descriptor));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
        return lock_state::unsupported;
    }
    OVERLAPPED where = at_offset(lock_byte);
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        lock.descriptor_ = music_descriptor;
        return lock_state::held;
    }
    const DWORD code = GetLastError();
    return code == ERROR_LOCK_VIOLATION || code == ERROR_SHARING_VIOLATION ? lock_state::busy
                                                                              : lock_state::unsupported;
}

bool regular_file_length(int descriptor, std::uint64_t& length)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    LARGE_INTEGER size{};
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) {
        return false;
    }
    length = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

free_space free_space_of(const system_path& path)
{
    free_space space;
    std::wstring root(MAX_PATH + 1, L'\0');
    if (!GetVolumePathNameW(path_for_system(path.wide).c_str(), root.data(), static_cast<DWORD>(root.size()))) {
        return space;
    }
    root.resize(wcslen(root.c_str()));
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr)) {
        return space;
    }
    space.known = true;
    space.bytes = available.QuadPart;
    space.where = shown_path({without_extended_prefix(root), ""});
    return space;
}

namespace {

// The console event noted, as the signal that stands for it; written by the console's handler thread alone.
std::atomic<int> noted_interrupt{0};
bool watching = false;

BOOL WINAPI note_interrupt(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    int none = 0;
    noted_interrupt.compare_exchange_strong(none, event == CTRL_C_EVENT ? SIGINT : SIGBREAK);
    return TRUE;
}

}  // namespace

void watch_interrupts()
{
    noted_interrupt.store(0);
    watching = SetConsoleCtrlHandler(note_interrupt, TRUE) != 0;
}

void unwatch_interrupts() noexcept
{
    if (watching) {
        SetConsoleCtrlHandler(note_interrupt, FALSE);
        watching = false;
    }
}

int interrupt_signal() noexcept
{
    return noted_interrupt.load();
}

void end_by_interrupt(int /*signal*/) noexcept
{
    std::fflush(nullptr);
    // What the console's default handler does for Ctrl-C and Ctrl-Break.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

constexpr int raw_input_flags = _O_RDONLY | _O_BINARY | _O_NOINHERIT;

opened_file open_raw_input(const system_path& path)
{
    return opened(_wopen(path_for_system(path.wide).c_str(), raw_input_flags));
}

opened_file open_raw_input(const std::string& narrow)
{
    return opened(_open(narrow.c_str(), raw_input_flags));
}

transfer_result read_raw(int descriptor, void* bytes, std::size_t count)
{
    // _read takes an unsigned int count; the caller loops over the rest.
    constexpr std::size_t largest_read = std::size_t{1} << 30;
    const int got = _read(descriptor, bytes, static_cast<unsigned>(count < largest_read ? count : largest_read));
    if (got < 0) {
        return {0, true, errno};
    }
    return {static_cast<std::size_t>(got), false, 0};
}

seek_result seek_raw(int descriptor, std::int64_t position, seek_origin origin)
{
    const int whence = origin == seek_origin::start ? SEEK_SET : origin == seek_origin::current ? SEEK_CUR : SEEK_END;
    const __int64 reached = _lseeki64(descriptor, position, whence);
    if (reached < 0) {
        return {0, true, errno};
    }
    return {static_cast<std::uint64_t>(reached), false, 0};
}

std::string file_error_text(int code)
{
    return std::generic_category().message(code);
}

void discard_unused_stack() noexcept {}

std::size_t page_size() noexcept
{
    static const std::size_t size = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return static_cast<std::size_t>(info.dwPageSize);
    }();
    return size;
}

namespace {

// The entry and its argument, owned by the new thread once it is started.
struct thread_start {
    thread_entry entry;
    void* argument;
};

unsigned __stdcall run_thread(void* start)
{
    const thread_start started = *static_cast<thread_start*>(start);
    delete static_cast<thread_start*>(start);
    started.entry(started.argument);
    return 0;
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
    // The stack is reserved address space; its pages are committed as the work reaches them.
    errno = 0;
    const std::uintptr_t thread = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), run_thread, start,
                                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0) {
        // _beginthreadex reports its failure in errno (and the system's code in _doserrno), not in
        // GetLastError: the C library's text for it, as on Linux.
        const int error_number = errno;
        const unsigned long system_code = _doserrno;
        delete start;
        error = error_number != 0 ? std::generic_category().message(error_number)
                                  : system_message(static_cast<DWORD>(system_code));
        return false;
    }
    handle = thread;
    return true;
}

void join_thread(std::uintptr_t handle) noexcept
{
    const auto thread = reinterpret_cast<HANDLE>(handle);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

// The stack is the thread's only reservation: the C runtime's heap is one for all threads. The system reserves
// in whole allocation units of 64 KiB.
void allow_arenas(std::size_t /*count*/) noexcept {}

std::uint64_t arena_address_bytes_each() noexcept
{
    return 0;
}

std::uint64_t kept_stacks_address_bytes() noexcept
{
    return 0;
}

std::uint64_t worker_address_bytes(std::size_t stack_bytes) noexcept
{
    constexpr std::uint64_t granule = 64 * 1024;
    return (std::uint64_t{stack_bytes} + granule - 1) / granule * granule;
}

std::size_t available_cpus() noexcept
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) {
        return 1;
    }
    const int count = std::popcount(static_cast<std::uint64_t>(process));
    return count < 1 ? 1 : static_cast<std::size_t>(count);
}

namespace {

// What the memory limits of the job that holds the process leave: the process limit less the process's
// commit charge, the job limit less the job's peak use (the record holds no current use, and the peak is never
// below it). No limit outside a job, or when the job cannot be read. Both limits are on committed memory.
std::uint64_t job_room()
{
    BOOL in_job = FALSE;
    if (IsProcessInJob(GetCurrentProcess(), nullptr, &in_job) == 0 || in_job == FALSE) {
        return UINT64_MAX;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr) ==
        0) {
        return UINT64_MAX;
    }
    const DWORD flags = limits.BasicLimitInformation.LimitFlags;
    std::uint64_t room = UINT64_MAX;
    if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0) {
        // PagefileUsage is the process's commit charge, the private bytes that the limit counts.
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        const std::uint64_t used =
            GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) != 0 ? counters.PagefileUsage : 0;
        room = std::min(room, address_room(limits.ProcessMemoryLimit, used));
    }
    if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0) {
        room = std::min(room, address_room(limits.JobMemoryLimit, limits.PeakJobMemoryUsed));
    }
    return room;
}

}  // namespace

memory_room available_room()
{
    memory_room room;
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status) != 0) {
        // The run's share of the free physical memory; the commit left bounds what may be committed at all, the free
        // virtual space what may be reserved.
        room.resident = resident_share(status.ullAvailPhys);
        room.address_space = std::min<std::uint64_t>(status.ullAvailPageFile, status.ullAvailVirtual);
    }
    const std::uint64_t job = job_room();
    room.resident = std::min(room.resident, job);
    room.address_space = std::min(room.address_space, job);
    return room;
}

}  // namespace kelvane::platform
