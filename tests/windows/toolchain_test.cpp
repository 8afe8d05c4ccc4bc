// What the Windows build takes from its toolchain and from Wine, checked under Wine: the static Boost.Filesystem
// reaches the wide Windows file functions, and the locale of the environment sets the ANSI code page.
#include <windows.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = boost::filesystem;

// A name that no single-byte code page holds: through the narrow functions it would come back as "?????".
const std::wstring wide_name = L"\u6771\u65b9\u7dcb\u60f3\u5929";

TEST(windows_toolchain_test, boost_filesystem_keeps_a_name_outside_the_code_page)
{
    const fs::path folder = fs::temp_directory_path() / fs::unique_path(L"kelvane-%%%%-%%%%-%%%%");
    ASSERT_TRUE(fs::create_directories(folder / wide_name));
    {
        fs::ofstream out(folder / wide_name / (wide_name + L".txt"), std::ios::binary);
        out << "\n";
    }
    std::vector<std::wstring> names;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        names.push_back(it->path().lexically_relative(folder).wstring());
    }
    const std::uintmax_t size = fs::file_size(folder / wide_name / (wide_name + L".txt"));
    fs::remove_all(folder);

    EXPECT_EQ(names, (std::vector<std::wstring>{wide_name, wide_name + L"\\" + wide_name + L".txt"}));
    EXPECT_EQ(size, 1U);  // a binary stream writes the line feed as it is
}

// The tests of the code page 932 cases run with LC_ALL=ja_JP.UTF-8 (this suite too): Wine then takes 932 as the
// ANSI code page, in which the byte pair 83 5C is one character while 5C alone is the path separator.
TEST(windows_toolchain_test, the_japanese_locale_gives_code_page_932)
{
    ASSERT_STREQ(std::getenv("LC_ALL"), "ja_JP.UTF-8");
    EXPECT_EQ(GetACP(), 932U);
    const char narrow[] = "\x83\x5c";
    wchar_t wide[4] = {};
    ASSERT_EQ(MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, narrow, 2, wide, 4), 1);
    EXPECT_EQ(wide[0], L'\u30bd');
}

}  // namespace
