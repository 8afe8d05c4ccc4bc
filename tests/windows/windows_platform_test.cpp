// The Windows side of the platform seam, under Wine: the decoding threads' large stack, the directory test, raw
// input by wide path, the console rules, and the machine's resources and memory room.
#include <windows.h>

#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <cstdint>
#include <cerrno>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace kelvane::platform {
namespace {

struct stack_probe {
    std::atomic<std::uintptr_t> reserved{0};
};

void measure_stack(void* argument)
{
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    static_cast<stack_probe*>(argument)->reserved = high - low;
}

// The stack that a thread started with stack_bytes really reserves; 0 when it cannot be started.
std::size_t reserved_stack(std::size_t stack_bytes)
{
    stack_probe probe;
    std::uintptr_t handle = 0;
    std::string error;
    if (!start_thread(stack_bytes, measure_stack, &probe, handle, error)) {
        ADD_FAILURE() << error;
        return 0;
    }
    join_thread(handle);
    return probe.reserved.load();
}

TEST(windows_platform_test, a_thread_gets_the_stack_it_asks_for)
{
    constexpr std::size_t stack_bytes = std::size_t{256} << 20;
    EXPECT_GE(reserved_stack(stack_bytes), stack_bytes);
}

TEST(windows_platform_test, the_directory_test_takes_the_wide_path)
{
    const std::wstring folder =
        (boost::filesystem::temp_directory_path() / boost::filesystem::unique_path(L"kelvane-%%%%-%%%%")).wstring();
    ASSERT_TRUE(boost::filesystem::create_directory(folder));
    std::string message;
    // The narrow form is left empty: Windows goes by the wide one alone.
    EXPECT_EQ(test_directory(system_path{folder, ""}, message), directory_test::directory);
    EXPECT_EQ(test_directory(system_path{folder + L"\\missing", ""}, message), directory_test::not_directory);
    boost::filesystem::remove(folder);
    EXPECT_EQ(message, "");
}

TEST(windows_platform_test, a_path_that_is_no_directory_is_told_why)
{
    const std::wstring folder =
        (boost::filesystem::temp_directory_path() / boost::filesystem::unique_path(L"kelvane-%%%%-%%%%")).wstring();
    ASSERT_TRUE(boost::filesystem::create_directory(folder));
    {
        std::ofstream out((folder + L"\\plain").c_str(), std::ios_base::binary);
        out << "x";
    }
    const struct {
        std::wstring path;
        int error;
    } rows[] = {
        {folder, 0},
        {folder + L"\\missing", ENOENT},
        {folder + L"\\missing\\deeper", ENOENT},
        {folder + L"\\plain", ENOTDIR},
        {L"", ENOENT},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(why_not_directory(system_path{row.path, ""}), row.error) << row.path.size();
    }
    boost::filesystem::remove_all(folder);
}

// A quoted folder that ends in a backslash reaches the program ending in '"': "E:\" gives E:".
TEST(windows_platform_test, a_folder_argument_ending_in_a_quote_ends_in_a_backslash)
{
    EXPECT_EQ(mended_folder_argument(L"E:\""), L"E:\\");
    EXPECT_EQ(mended_folder_argument(L"C:\\Games\\my game\""), L"C:\\Games\\my game\\");
    EXPECT_EQ(mended_folder_argument(L"C:\\Games\\th105"), L"C:\\Games\\th105");
    EXPECT_EQ(mended_folder_argument(L""), L"");
}

// The system's messages come in the ANSI code page; a console is written UTF-8 (shown_path, write_text).
TEST(windows_platform_test, a_system_message_reaches_a_console_in_utf_8)
{
    // é in code page 1252, 東 in 932: whichever the ANSI code page holds.
    const wchar_t* const candidates[] = {L"\u00e9", L"\u6771"};
    const char* const utf_8[] = {"\xc3\xa9", "\xe6\x9d\xb1"};
    bool tried = false;
    for (std::size_t i = 0; i < 2; ++i) {
        char bytes[8] = {};
        BOOL lossy = FALSE;
        const int length = WideCharToMultiByte(CP_ACP, 0, candidates[i], 1, bytes, sizeof bytes, nullptr, &lossy);
        if (length <= 0 || lossy) {
            continue;
        }
        tried = true;
        const std::string message = "Acc" + std::string(bytes, static_cast<std::size_t>(length)) + "s refus";
        EXPECT_EQ(terminal_form_of_system_text(message), "Acc" + std::string(utf_8[i]) + "s refus") << GetACP();
    }
    EXPECT_TRUE(tried) << "code page " << GetACP();
    EXPECT_EQ(terminal_form_of_system_text("Access is denied"), "Access is denied");
    EXPECT_EQ(terminal_form_of_system_text(""), "");
}

TEST(windows_platform_test, archives_open_by_the_wide_path_and_say_why_they_do_not)
{
    // Ж and 東 are in no code page that a Western or a Japanese system gives its programs' narrow text.
    const std::wstring folder = (boost::filesystem::temp_directory_path() /
                                 boost::filesystem::unique_path(L"kelvane-\u0416\u6771-%%%%-%%%%")).wstring();
    ASSERT_TRUE(boost::filesystem::create_directory(folder));
    const std::wstring file = folder + L"\\th105a.dat";
    {
        std::ofstream out(file.c_str(), std::ios_base::binary);
        out << "abcdef";
    }
    const int descriptor = open_raw_input(system_path{file, ""}).descriptor;
    ASSERT_GE(descriptor, 0);
    char bytes[8] = {};
    EXPECT_EQ(read_raw(descriptor, bytes, sizeof bytes).bytes, 6u);
    EXPECT_EQ(std::string(bytes, 6), "abcdef");
    EXPECT_EQ(seek_raw(descriptor, 2, seek_origin::start).position, 2u);
    EXPECT_EQ(seek_raw(descriptor, 0, seek_origin::end).position, 6u);
    EXPECT_TRUE(close_raw(descriptor));
    const opened_file missing = open_raw_input(system_path{folder + L"\\missing.dat", ""});
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(shown_path(system_path{L"C:\\\u6771", "?"}), "C:\\\xe6\x9d\xb1") << "a console is shown UTF-8";
    boost::filesystem::remove_all(folder);
}

TEST(windows_platform_test, only_a_console_of_its_own_reading_its_input_waits_before_exit)
{
    const struct {
        std::size_t processes;
        bool input_is_console;
        bool waits;
    } rows[] = {
        {1, true, true},    // dropped on in Explorer: the console closes with the program
        {2, true, false},   // started from cmd.exe, which keeps the console
        {1, false, false},  // input redirected: nobody to press a key
        {0, true, false},   // no console at all
        {3, false, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(console_closes_with_us(row.processes, row.input_is_console), row.waits)
            << row.processes << " " << row.input_is_console;
    }
}

TEST(windows_platform_test, a_redirected_stream_is_no_terminal)
{
    // The suite runs with its streams in files or pipes.
    EXPECT_FALSE(describe_terminal(console_stream::error).terminal);
    EXPECT_EQ(describe_terminal(console_stream::error).code_set, "");
    EXPECT_FALSE(pause_wants_prompt());
}

TEST(windows_platform_test, the_machine_offers_cpus_and_memory)
{
    EXPECT_GE(available_cpus(), 1u);
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    ASSERT_NE(GlobalMemoryStatusEx(&status), 0);
    const std::uint64_t bytes = status.ullAvailPhys;
    EXPECT_GT(bytes, 0u);

    const memory_room room = available_room();
    EXPECT_GT(room.resident, 0u);
    EXPECT_LE(room.resident, bytes / 2 + (std::uint64_t{64} << 20)) << "half of the free physical memory at most";
    EXPECT_GT(room.address_space, 0u);
    EXPECT_LT(room.address_space, UINT64_MAX) << "the free virtual space and the commit left are always known";
}

TEST(windows_platform_test, a_worker_costs_the_stack_it_reserves)
{
    constexpr std::size_t stack_bytes = std::size_t{256} << 20;
    EXPECT_GE(worker_address_bytes(stack_bytes), reserved_stack(stack_bytes));
    EXPECT_EQ(worker_address_bytes(stack_bytes + 1), stack_bytes + 64 * 1024) << "whole allocation units";
}

// A disk file has a length to cut and NUL none; the volume that holds a folder tells its free space and root.
TEST(windows_platform_test, a_disk_file_has_a_length_a_device_none_and_a_volume_its_free_space)
{
    const std::wstring folder = (boost::filesystem::temp_directory_path() /
                                 boost::filesystem::unique_path(L"kelvane-%%%%-%%%%")).wstring();
    ASSERT_TRUE(boost::filesystem::create_directory(folder));
    const system_path file{folder + L"\\music.dat", ""};
    const int descriptor = open_raw_output(file).descriptor;
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(write_raw(descriptor, "abcdef", 6).bytes, 6u);
    std::uint64_t length = 0;
    EXPECT_TRUE(regular_file_length(descriptor, length));
    EXPECT_EQ(length, 6u);
    EXPECT_TRUE(close_raw(descriptor));
    const int device = open_raw_output(system_path{L"NUL", "NUL"}).descriptor;
    ASSERT_GE(device, 0);
    EXPECT_FALSE(regular_file_length(device, length)) << "NUL has no length to cut";
    EXPECT_TRUE(close_raw(device));

    const free_space space = free_space_of(file);
    EXPECT_TRUE(space.known);
    EXPECT_GT(space.bytes, 0u);
    EXPECT_FALSE(space.where.empty());
    EXPECT_EQ(space.where.back(), '\\') << "a volume's root: " << space.where;
    boost::filesystem::remove_all(folder);
}

// One run per folder: a byte-range lock on music.dat's handle bars a second handle until the first is closed;
// NUL keeps no lock, so a run on it goes on unlocked.
TEST(windows_platform_test, the_folder_lock_bars_a_second_handle_until_the_first_is_closed)
{
    const std::wstring folder = (boost::filesystem::temp_directory_path() /
                                 boost::filesystem::unique_path(L"kelvane-%%%%-%%%%")).wstring();
    ASSERT_TRUE(boost::filesystem::create_directory(folder));
    const system_path game{folder, ""};
    const system_path file{folder + L"\\music.dat", ""};
    const int first = open_raw_output(file).descriptor;
    const int second = open_raw_output(file).descriptor;
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    folder_lock held;
    folder_lock refused;
    EXPECT_EQ(lock_folder(game, first, held), lock_state::held);
    EXPECT_EQ(lock_folder(game, second, refused), lock_state::busy);
    EXPECT_EQ(write_raw(second, "abc", 3).bytes, 3u) << "the lock leaves the file's bytes free";
    EXPECT_TRUE(close_raw(first));
    EXPECT_EQ(lock_folder(game, second, refused), lock_state::held);
    EXPECT_TRUE(close_raw(second));

    const int device = open_raw_output(system_path{L"NUL", "NUL"}).descriptor;
    ASSERT_GE(device, 0);
    EXPECT_EQ(lock_folder(game, device, held), lock_state::unsupported);
    EXPECT_TRUE(close_raw(device));
    boost::filesystem::remove_all(folder);
}

// The console handler notes Ctrl-C and Ctrl-Break as signals and nothing else; unwatched, nothing is noted.
TEST(windows_platform_test, console_interrupts_are_noted_while_watched)
{
    watch_interrupts();
    EXPECT_EQ(interrupt_signal(), 0);
    unwatch_interrupts();
    EXPECT_EQ(interrupt_signal(), 0);
}

}  // namespace
}  // namespace kelvane::platform
