// The few things that the system does differently on Linux and on Windows, behind one interface; CMake builds
// posix.cpp or windows.cpp. The text conversions (text/) have a Linux and a Windows implementation of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory_sources.h"

namespace kelvane::platform {

// Process: set once at the start, before any other call and before any thread is started: the allocator's
// settings, and on Linux SIGXFSZ and SIGPIPE ignored, so that a write past the file-size limit or to a pipe
// that nobody reads fails (EFBIG, EPIPE) like any failed write instead of ending the process. (Windows has no
// such signals: its writes fail.)
void prepare_process();

// Console: the wait after the usage text ("pause" on Windows; on Linux, Enter when a person is at a terminal).
void pause_after_usage();
// The code set that standard output's texts must be converted into for a person to read them: the locale's
// when it is a terminal on Linux; empty when the bytes go as they are (a file, a pipe, a Windows console).
[[nodiscard]] std::string terminal_code_set();

// What stands behind standard output or standard error: a person at a terminal (a console on Windows), or a
// file or pipe whose bytes scripts read.
enum class console_stream { output, error };
struct terminal_facts {
    bool terminal = false;
    std::string code_set;     // what texts are converted into; empty: the bytes go as they are
    std::size_t columns = 0;  // the width in characters; 0 when the system does not tell
};
[[nodiscard]] terminal_facts describe_terminal(console_stream stream);
// The stream's width in characters now, read anew at each call so that a window resized during a run is
// followed; 0 when it is no terminal or the system does not tell.
[[nodiscard]] std::size_t terminal_columns(console_stream stream);
// A text that the system gave (an error message) as the code set that describe_terminal names: on Windows the
// ANSI code page's bytes, in which the system's narrow functions give their messages, taken to UTF-8; as it is
// on Linux, whose messages are in the locale's code set already.
[[nodiscard]] std::string terminal_form_of_system_text(std::string_view text);
// A finished text for a stream: to a Windows console as wide text (the text is then in the code set that
// describe_terminal names, UTF-8); everywhere else its bytes as they are, a line feed through the C runtime's text
// mode (CR LF on Windows). Flushed at once. False when not all of it could be written (a full disk, a closed
// pipe); the run's lines go on regardless, but an answer that is all a command gives (--version) fails with it.
bool write_text(console_stream stream, std::string_view text);
// True when the wait after the usage text is ours and a person would wait without a word: standard input and
// standard error are terminals (Windows' pause prints its own prompt).
[[nodiscard]] bool pause_wants_prompt();

// The command line in wide text as the system holds it (Windows), so that any folder name reaches the tool;
// empty where the arguments are the narrow bytes of main (Linux) or the system cannot give them.
[[nodiscard]] std::vector<std::wstring> wide_arguments();
// The folder argument as the user meant it. On Windows a path cannot hold '"', and a quoted folder ending in a
// backslash ("E:\", "C:\Games\th105\") reaches the program ending in '"' instead, the backslash taken for the
// quote's escape by the command line's rules: that '"' is read as the "\" it was. Linux takes every name as it is.
[[nodiscard]] std::wstring mended_folder_argument(std::wstring argument);

// A program started by dropping a folder on it in Explorer has a console of its own, which closes with it: it
// waits for a key before it ends, so that its lines can be read. Started from a console or with its input
// redirected, it never waits. The rule alone, for the count of processes on the console and whether standard
// input is that console:
[[nodiscard]] bool console_closes_with_us(std::size_t console_processes, bool input_is_console) noexcept;
// The wait itself where the rule holds (Windows); nothing on Linux.
void hold_console_before_exit();

// The command line's own switch for help on this system beside --help: "/?" on Windows, none on Linux.
[[nodiscard]] bool is_system_help_switch(std::wstring_view argument) noexcept;
// Where a person finds the documentation, as the summary of use names it: the manual page on Linux, the
// README.txt that ships beside the program on Windows.
[[nodiscard]] std::string_view documentation_location() noexcept;

// Paths: the system's separator, which the native form of a path uses.
[[nodiscard]] wchar_t native_separator() noexcept;

// A path in both forms the systems take: Windows opens by the wide one, Linux by the narrow bytes (the wide
// one converted by to_narrow).
struct system_path {
    std::wstring wide;
    std::string narrow;
};
// A path as a terminal shows it: the narrow bytes on Linux, the wide text in UTF-8 on Windows.
[[nodiscard]] std::string shown_path(const system_path& path);

// The directory test of Boost.Filesystem on a native path. On a status that the system cannot report, failed
// with the system's message for the error, untrimmed (empty when the system has none).
enum class directory_test { directory, not_directory, failed };
[[nodiscard]] directory_test test_directory(const system_path& native, std::string& message);
// Why a native path that the directory test did not pass is no directory, as an errno code: the system's code
// when the path cannot be reached (ENOENT for none, an empty path included), ENOTDIR when it names something
// else, 0 when it is a directory by now.
[[nodiscard]] int why_not_directory(const system_path& native);

// One name in a folder, as the system holds it, and whether it is a directory (links followed).
struct folder_entry {
    system_path path;  // the folder joined with the name, in the form this system opens by
    std::string name;  // as shown_path shows it
    bool directory = false;
};
// The entries of a folder, "." and ".." left out, at most limit of them, in the system's order; none when it
// cannot be listed. For hints only: an entry that cannot be read is skipped.
[[nodiscard]] std::vector<folder_entry> list_folder(const system_path& folder, std::size_t limit);
// Whether path names a regular file, through links.
[[nodiscard]] bool is_regular_file(const system_path& path) noexcept;
// Whether path names a file that exists and whose own permissions or attributes (read-only, immutable) refuse this
// process's writes, in a folder that lets it make files (Windows: taken as so). For a hint only.
[[nodiscard]] bool is_read_only_file(const system_path& path, const system_path& folder) noexcept;

// Output files: created or truncated to length 0, their bytes stored as written (binary mode).
[[nodiscard]] bool open_output_stream(std::ofstream& stream, const system_path& path);
// Raw file calls carry their failure's reason with their result, recorded where the call failed: error is the
// system's code as an errno code on both systems (the Windows C runtime maps the system's codes into it, and the
// calls made without it are told in the same terms); 0 when the system named none.
struct file_status {
    bool failed = false;
    int error = 0;
    [[nodiscard]] explicit operator bool() const noexcept { return !failed; }
};
// A descriptor, or why there is none.
struct opened_file {
    int descriptor = -1;
    int error = 0;
    [[nodiscard]] explicit operator bool() const noexcept { return descriptor >= 0; }
};
// The bytes a transfer moved: 0 when the system took none (a write) or at the file's end (a read).
struct transfer_result {
    std::size_t bytes = 0;
    bool failed = false;
    int error = 0;
};

// Marks a new output file sparse where its file system must be asked for holes (Windows: the volumes that say
// FILE_SUPPORTS_SPARSE_FILES, NTFS among them), before its first write, so that the gaps that writes ahead of the
// file's end leave stay holes instead of being filled with zeros first. Nothing on Linux, whose file systems keep
// holes unasked, nor for a device. A file that cannot be marked is written all the same.
void prefer_sparse(int descriptor);
// A raw descriptor, open for writing and reading back without any user-space buffer. The file is created when
// missing and its bytes are kept: the caller empties it (truncate_raw) once it knows that the run may write it.
// The narrow form goes to the system's narrow function as it is.
[[nodiscard]] opened_file open_raw_output(const system_path& path);
[[nodiscard]] opened_file open_raw_output(const std::string& narrow);
// Some of count bytes written at the file's position.
[[nodiscard]] transfer_result write_raw(int descriptor, const void* bytes, std::size_t count);
// Failed when the system reports an error on closing; the descriptor is released either way.
[[nodiscard]] file_status close_raw(int descriptor);
// Positioned I/O on a raw descriptor, safe from several threads at once, the file position untouched by Linux
// (pwrite, pread; WriteFile and ReadFile with an OVERLAPPED offset on Windows).
[[nodiscard]] transfer_result write_raw_at(int descriptor, const void* bytes, std::size_t count,
                                           std::uint64_t offset);
[[nodiscard]] transfer_result read_raw_at(int descriptor, void* bytes, std::size_t count, std::uint64_t offset);
// Sets the file's length.
[[nodiscard]] file_status truncate_raw(int descriptor, std::uint64_t length);
// Asks the file system to allocate the blocks of count bytes at offset before they are written, the file's length
// unchanged (fallocate with FALLOC_FL_KEEP_SIZE; nothing on Windows). Only a hint: a write then finds its blocks
// allocated instead of reserving each one as it goes; where the system cannot (no room, a device, a file system
// without it), nothing changes.
void reserve_raw(int descriptor, std::uint64_t offset, std::uint64_t count) noexcept;

// One run at a time on a game folder: an exclusive lock that the system drops when the process ends, taken
// without waiting. Linux locks the folder itself (flock on a descriptor of it); Windows locks a byte of
// music.dat far past any length the file can have (LockFileEx), which lives as long as music.dat's descriptor.
// unsupported: the file system or the output (a device such as /dev/null or NUL) keeps no such lock, and the run
// goes on without one. A lock held by a process that the system cannot see (another container, another machine
// over a network share) may not be seen.
enum class lock_state : unsigned char { held, busy, unsupported };
class folder_lock {
public:
    folder_lock() = default;
    ~folder_lock();
    folder_lock(folder_lock&& other) noexcept;
    folder_lock& operator=(folder_lock&& other) noexcept;
    folder_lock(const folder_lock&) = delete;
    folder_lock& operator=(const folder_lock&) = delete;
    // Lets the lock go now.
    void release() noexcept;

private:
    friend lock_state lock_folder(const system_path& folder, int music_descriptor, folder_lock& lock);
    int descriptor_ = -1;  // Linux: the folder's descriptor that holds the lock
};
[[nodiscard]] lock_state lock_folder(const system_path& folder, int music_descriptor, folder_lock& lock);

// The length of the file behind a raw descriptor when it is a regular file (a disk file on Windows); false for
// a device such as /dev/null or NUL, a pipe, or a descriptor that the system cannot describe.
[[nodiscard]] bool regular_file_length(int descriptor, std::uint64_t& length);

// The space that the user may still write on the file system that holds a path (statvfs's f_bavail;
// GetDiskFreeSpaceExW), and where that file system is mounted, as a terminal shows a path (the mount point; the
// volume's root on Windows). known is false when the system cannot tell, and for a device (/dev/full), which lies
// on no file system of its own.
struct free_space {
    bool known = false;
    std::uint64_t bytes = 0;
    std::string where;
};
[[nodiscard]] free_space free_space_of(const system_path& path);

// Interrupts: from watch_interrupts on, SIGINT, SIGTERM and SIGHUP (Windows: Ctrl-C and Ctrl-Break at the
// console) only note the signal, which interrupt_signal then tells (0: none); a signal that the process was
// started with ignored stays ignored. unwatch_interrupts puts back what was there before.
void watch_interrupts();
void unwatch_interrupts() noexcept;
[[nodiscard]] int interrupt_signal() noexcept;
// Ends the process as the signal's default action does (status 128 + the signal to a shell; on Windows the
// exit code of a console program ended by Ctrl-C). Does not return.
[[noreturn]] void end_by_interrupt(int signal) noexcept;

// Input files as raw descriptors, read without any user-space buffer.
[[nodiscard]] opened_file open_raw_input(const system_path& path);
[[nodiscard]] opened_file open_raw_input(const std::string& narrow);
// Up to count bytes read at the file's position.
[[nodiscard]] transfer_result read_raw(int descriptor, void* bytes, std::size_t count);
// Moves to position from the start, the current position or the end; the new position.
enum class seek_origin { start, current, end };
struct seek_result {
    std::uint64_t position = 0;
    bool failed = false;
    int error = 0;
};
[[nodiscard]] seek_result seek_raw(int descriptor, std::int64_t position, seek_origin origin);

// The system's words for a file call's code, e.g. "No space left on device".
[[nodiscard]] std::string file_error_text(int code);

// The system's page size.
[[nodiscard]] std::size_t page_size() noexcept;
// The calling thread's stack below the caller's frame (less a margin for the calls still to come) goes back to
// the system: a decoder's set-up may have made tens of MiB of it resident, which would otherwise stay so for the
// thread's life. Does nothing on Windows, whose stacks are guarded page by page.
void discard_unused_stack() noexcept;

// Threads with a stack of the given size, which std::thread cannot ask for. On failure, false with the system's
// error text; handle is written only on success.
using thread_entry = void (*)(void* argument);
[[nodiscard]] bool start_thread(std::size_t stack_bytes, thread_entry entry, void* argument,
                                std::uintptr_t& handle, std::string& error);
void join_thread(std::uintptr_t handle) noexcept;

// The address space that one more thread started by start_thread with stack_bytes takes of its own: the stack
// with its guard page. (With the one malloc arena that prepare_process allows on Linux, the threads allocate
// from the main arena and reserve nothing more; allow_arenas may give them arenas of their own.)
[[nodiscard]] std::uint64_t worker_address_bytes(std::size_t stack_bytes) noexcept;

// The malloc arenas that threads may have, the main one among them: 1, the main one alone, as prepare_process
// sets; more, so that threads need not share one arena's heap and lock. To be called before a second thread
// allocates (glibc fixes its limit then). Does nothing on Windows, whose heap has no such setting.
void allow_arenas(std::size_t count) noexcept;
// The address space that an arena beyond the main one reserves (0: arenas reserve nothing of their own), and
// what the allocator of threads keeps mapped of the stacks of ended threads, for reuse.
[[nodiscard]] std::uint64_t arena_address_bytes_each() noexcept;
[[nodiscard]] std::uint64_t kept_stacks_address_bytes() noexcept;

// The machine: the CPUs this process may run on (at least 1).
[[nodiscard]] std::size_t available_cpus() noexcept;
// The room of both ledgers now, every limit that the system reports counted (the smallest wins); a limit that
// cannot be read counts as none. Linux: resident, half of MemAvailable and the room of the cgroup memory
// limits (v2's, and v1's where its memory hierarchy is mounted) of the process's cgroup and its ancestors;
// address space, what RLIMIT_AS leaves beyond VmSize and RLIMIT_DATA beyond VmData. Windows: resident, half
// of the free physical memory and a job's memory limit's room; address space, the free virtual address space,
// the commit left and the job's room.
[[nodiscard]] memory_room available_room();

}  // namespace kelvane::platform
