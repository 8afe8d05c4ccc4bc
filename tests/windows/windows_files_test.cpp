// Windows' file rules under Wine: the path forms that reach past MAX_PATH, the folder test through reparse
// points, and the sparse marking of a new output file.
#include <windows.h>

#include <boost/filesystem/operations.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/windows_files.h"

namespace kelvane::platform {
namespace {

// A new folder under the temporary folder, removed with everything in it at the end of the scope.
class scratch {
public:
    scratch()
        : path_((boost::filesystem::temp_directory_path() / boost::filesystem::unique_path(L"kelvane-%%%%-%%%%"))
                    .wstring())
    {
        boost::filesystem::create_directory(path_);
    }
    ~scratch() { boost::filesystem::remove_all(L"\\\\?\\" + path_); }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
    [[nodiscard]] const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

TEST(windows_files_test, full_paths_take_the_extended_length_form)
{
    const struct {
        const wchar_t* full;
        const wchar_t* extended;
    } rows[] = {
        {L"C:\\Games\\th105", L"\\\\?\\C:\\Games\\th105"},
        {L"z:\\", L"\\\\?\\z:\\"},
        {L"\\\\server\\share\\th105", L"\\\\?\\UNC\\server\\share\\th105"},
        {L"\\\\?\\C:\\Games", L"\\\\?\\C:\\Games"},                // already in the form
        {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
        {L"\\\\.\\NUL", L"\\\\.\\NUL"},                            // a device
        {L"Games\\th105", L"Games\\th105"},                        // relative: no full path
        {L"C:Games", L"C:Games"},                                  // relative to the drive's folder
        {L"\\Games", L"\\Games"},                                  // relative to the drive
        {L"", L""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(extended_length_form(row.full), row.extended) << std::wstring(row.full).size();
    }
    for (const auto& row : rows) {
        const std::wstring extended = extended_length_form(row.full);
        if (extended.starts_with(L"\\\\?\\") && !std::wstring_view(row.full).starts_with(L"\\\\?\\")) {
            EXPECT_EQ(without_extended_prefix(extended), row.full) << "a person's form again";
        }
    }
    EXPECT_EQ(without_extended_prefix(L"\\\\?\\Volume{1234}\\"), L"\\\\?\\Volume{1234}\\") << "no drive";
}

TEST(windows_files_test, only_long_paths_go_to_the_system_in_the_extended_form)
{
    const std::wstring short_path = L"C:\\Games\\th105";
    EXPECT_EQ(path_for_system(short_path), short_path) << "a short path goes as it is";
    EXPECT_EQ(path_for_system(L"NUL"), L"NUL");
    EXPECT_EQ(path_for_system(L""), L"");
    const std::wstring long_folder = L"C:\\" + std::wstring(300, L'x');
    EXPECT_EQ(path_for_system(long_folder), L"\\\\?\\" + long_folder);
    EXPECT_EQ(path_for_system(long_folder + L"\\y\\..\\z"), L"\\\\?\\" + long_folder + L"\\z") << "\"..\" resolved";
    EXPECT_EQ(path_for_system(L"\\\\server\\share\\" + std::wstring(300, L'x')),
              L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'x'));
    // Relative to the working folder, made full first.
    wchar_t working[MAX_PATH + 1] = {};
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, working), 0u);
    std::wstring expected = working;
    if (expected.back() != L'\\') {
        expected.push_back(L'\\');
    }
    EXPECT_EQ(path_for_system(std::wstring(300, L'y')), L"\\\\?\\" + expected + std::wstring(300, L'y'));
}

// A game folder nested past 300 characters: the seam creates, reads and tests it through the long form.
TEST(windows_files_test, files_past_max_path_open_through_the_seam)
{
    const scratch top;
    std::wstring folder = top.path();
    while (folder.size() < 300) {
        folder += L"\\" + std::wstring(40, L'd');
        ASSERT_TRUE(CreateDirectoryW(extended_length_form(folder).c_str(), nullptr) != 0) << folder.size();
    }
    std::string message;
    EXPECT_EQ(test_directory(system_path{folder, ""}, message), directory_test::directory);
    EXPECT_EQ(why_not_directory(system_path{folder, ""}), 0);
    const system_path file{folder + L"\\music.dat", ""};
    const int output = open_raw_output(file).descriptor;
    ASSERT_GE(output, 0) << folder.size();
    EXPECT_EQ(write_raw(output, "abc", 3).bytes, 3u);
    EXPECT_TRUE(close_raw(output));
    const int input = open_raw_input(file).descriptor;
    ASSERT_GE(input, 0);
    char bytes[4] = {};
    EXPECT_EQ(read_raw(input, bytes, sizeof bytes).bytes, 3u);
    EXPECT_TRUE(close_raw(input));
    EXPECT_EQ(test_directory(file, message), directory_test::not_directory);
    EXPECT_EQ(why_not_directory(file), ENOTDIR);
    EXPECT_TRUE(is_regular_file(file));
    EXPECT_FALSE(is_read_only_file(file, system_path{folder, ""}));
    const std::vector<folder_entry> entries = list_folder(system_path{folder, ""}, 10);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path.wide, file.wide) << "named as a person writes it";
    const free_space space = free_space_of(file);
    EXPECT_TRUE(space.known);
    EXPECT_FALSE(space.where.starts_with("\\\\?\\")) << space.where;
}

// Wine shows a file system mounted on a folder as a directory that is a reparse point, as Windows shows a
// junction or a mounted volume: the folder test follows the point.
TEST(windows_files_test, a_mounted_folder_is_a_folder)
{
    const std::wstring mounted = L"Z:\\dev\\shm";
    const DWORD attributes = GetFileAttributesW(mounted.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        GTEST_SKIP() << "/dev/shm is no mount that Wine shows as a reparse point here";
    }
    std::string message;
    EXPECT_EQ(test_directory(system_path{mounted, ""}, message), directory_test::directory);
    EXPECT_EQ(test_directory(system_path{mounted + L"\\", ""}, message), directory_test::directory);
    EXPECT_EQ(message, "");
}

TEST(windows_files_test, a_new_file_is_marked_sparse_as_its_volume_says)
{
    const scratch folder;
    const int descriptor = open_raw_output(system_path{folder.path() + L"\\music.dat", ""}).descriptor;
    ASSERT_GE(descriptor, 0);
    const auto handle = static_cast<std::uintptr_t>(_get_osfhandle(descriptor));
    EXPECT_EQ(mark_sparse_on_volume(handle, 0), sparse_marking::unsupported) << "no call without the flag";
    // Wine accepts the call on any handle (and keeps no holes), so only the decision shows here.
    EXPECT_EQ(mark_sparse_on_volume(handle, FILE_SUPPORTS_SPARSE_FILES), sparse_marking::marked);
    // The seam's own marking asks the volume; a file marked or not holds the bytes written, its gap zeros.
    prefer_sparse(descriptor);
    EXPECT_EQ(write_raw_at(descriptor, "tail", 4, 70000).bytes, 4u);
    EXPECT_EQ(write_raw_at(descriptor, "head", 4, 0).bytes, 4u);
    std::string bytes(70004, '\x7f');
    EXPECT_EQ(read_raw_at(descriptor, bytes.data(), bytes.size(), 0).bytes, 70004u);
    EXPECT_EQ(bytes, "head" + std::string(69996, '\0') + "tail");
    DWORD volume_flags = 0;
    ASSERT_NE(GetVolumeInformationByHandleW(reinterpret_cast<HANDLE>(handle), nullptr, 0, nullptr, nullptr,
                                            &volume_flags, nullptr, 0),
              0);
    BY_HANDLE_FILE_INFORMATION information{};
    ASSERT_NE(GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &information), 0);
    if ((volume_flags & FILE_SUPPORTS_SPARSE_FILES) == 0) {
        EXPECT_EQ(information.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE, 0u) << "left as it was";
    }
    EXPECT_TRUE(close_raw(descriptor));
    // A device is no file of a volume: nothing is asked.
    const int device = open_raw_output(system_path{L"NUL", "NUL"}).descriptor;
    ASSERT_GE(device, 0);
    prefer_sparse(device);
    EXPECT_TRUE(close_raw(device));
}

}  // namespace
}  // namespace kelvane::platform
