// The platform seam on Windows: the command interpreter's pause, wide paths, the C runtime's binary files,
// virtual memory, threads whose stack is reserved at creation, and the system's own messages.
#include "platform/platform.h"

#include <windows.h>

#include <bit>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <shellapi.h>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <new>
#include <process.h>
#include <sys/stat.h>
#include <system_error>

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

bool is_console(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

void write_text(console_stream stream, std::string_view text)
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
                break;
            }
            done += written;
        }
        return;
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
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
    if (path.wide.empty() || path.wide.size() >= static_cast<std::size_t>(INT_MAX / 4)) {
        return path.narrow;
    }
    const int length = static_cast<int>(path.wide.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, path.wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return path.narrow;
    }
    std::string shown(static_cast<std::size_t>(needed), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, path.wide.data(), length, shown.data(), needed, nullptr, nullptr) != needed) {
        return path.narrow;
    }
    return shown;
}

// The command interpreter's pause prints its own prompt.
bool pause_wants_prompt()
{
    return false;
}

wchar_t native_separator() noexcept
{
    return L'\\';
}

directory_test test_directory(const system_path& native, std::string& message)
{
    // Boost's path is wide on Windows: the system gets the text as it is, with no code page in between.
    const boost::filesystem::path path(native.wide);
    try {
        return boost::filesystem::is_directory(path) ? directory_test::directory : directory_test::not_directory;
    } catch (const boost::filesystem::filesystem_error& error) {
        message = system_message(static_cast<DWORD>(error.code().value()));
        return directory_test::failed;
    }
}

bool open_output_stream(std::ofstream& stream, const system_path& path)
{
    stream.open(path.wide.c_str(), std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
    return stream.is_open() && stream.good();
}

// Binary mode: in text mode the C runtime would write every byte 0A of the PCM as 0D 0A.
constexpr int raw_output_flags = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT;

int open_raw_output(const system_path& path)
{
    return _wopen(path.wide.c_str(), raw_output_flags, _S_IREAD | _S_IWRITE);
}

int open_raw_output(const std::string& narrow)
{
    return _open(narrow.c_str(), raw_output_flags, _S_IREAD | _S_IWRITE);
}

std::int64_t write_raw(int descriptor, const void* bytes, std::size_t count)
{
    // _write takes an unsigned int count; the caller loops over the rest.
    constexpr std::size_t largest_write = std::size_t{1} << 30;
    const int written = _write(descriptor, bytes, static_cast<unsigned>(count < largest_write ? count : largest_write));
    return written < 0 ? -1 : static_cast<std::int64_t>(written);
}

bool close_raw(int descriptor)
{
    return _close(descriptor) == 0;
}

constexpr int raw_input_flags = _O_RDONLY | _O_BINARY | _O_NOINHERIT;

int open_raw_input(const system_path& path)
{
    return _wopen(path.wide.c_str(), raw_input_flags);
}

int open_raw_input(const std::string& narrow)
{
    return _open(narrow.c_str(), raw_input_flags);
}

std::int64_t read_raw(int descriptor, void* bytes, std::size_t count)
{
    // _read takes an unsigned int count; the caller loops over the rest.
    constexpr std::size_t largest_read = std::size_t{1} << 30;
    const int got = _read(descriptor, bytes, static_cast<unsigned>(count < largest_read ? count : largest_read));
    return got < 0 ? -1 : static_cast<std::int64_t>(got);
}

std::int64_t seek_raw(int descriptor, std::int64_t position, seek_origin origin)
{
    const int whence = origin == seek_origin::start ? SEEK_SET : origin == seek_origin::current ? SEEK_CUR : SEEK_END;
    const __int64 reached = _lseeki64(descriptor, position, whence);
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
    static const std::size_t size = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return static_cast<std::size_t>(info.dwPageSize);
    }();
    return size;
}

void* map_pages(std::size_t length) noexcept
{
    return VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void unmap_pages(void* pages, std::size_t) noexcept
{
    VirtualFree(pages, 0, MEM_RELEASE);
}

// MEM_RESET: the contents are of no more interest, so the system drops the pages instead of paging them out;
// VirtualUnlock on pages that were never locked takes them out of the working set now. They stay committed
// and usable.
void discard_pages(void* pages, std::size_t length) noexcept
{
    static_cast<void>(VirtualAlloc(pages, length, MEM_RESET, PAGE_READWRITE));
    static_cast<void>(VirtualUnlock(pages, length));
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
    const std::uintptr_t thread = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), run_thread, start,
                                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0) {
        const DWORD code = GetLastError();
        const int error_number = errno;
        delete start;
        error = system_message(code);
        if (error.empty()) {
            error = std::generic_category().message(error_number);
        }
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

bool available_memory(std::uint64_t& bytes)
{
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status) == 0) {
        return false;
    }
    bytes = status.ullAvailPhys;
    return true;
}

}  // namespace kelvane::platform
