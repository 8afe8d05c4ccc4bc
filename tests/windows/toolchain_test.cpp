// What the Windows build takes from its toolchain and from Wine, checked under Wine: the output files open by
// wide path in binary mode, the static Boost.Filesystem reaches the wide Windows file functions, and the locale
// of the environment sets the ANSI code page.
#include <windows.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

namespace fs = boost::filesystem;

// A name that no single-byte code page holds: through the narrow functions it would come back as "?????".
const std::wstring wide_name = L"\u6771\u65b9\u7dcb\u60f3\u5929";

TEST(windows_toolchain_test, boost_filesystem_keeps_a_name_outside_the_code_page)
{
    const fs::path folder = fs::temp_directory_path() / fs::unique_path(L"kelvane-%%%%-%%%%-%%%%");
    ASSERT_TRUE(fs::create_directory(folder));
    ASSERT_TRUE(fs::create_directory(folder / wide_name));
    // Both ways the product opens its output files by wide path (Windows never looks at the narrow form).
    const auto system_form = [&](const std::wstring& extension) {
        return kelvane::platform::system_path{(folder / wide_name / (wide_name + extension)).wstring(), "unused"};
    };
    {
        std::ofstream out;
        ASSERT_TRUE(kelvane::platform::open_output_stream(out, system_form(L".txt")));
        out << "\n";
    }
    const int raw = kelvane::platform::open_raw_output(system_form(L".dat")).descriptor;
    ASSERT_GE(raw, 0);
    EXPECT_EQ(kelvane::platform::write_raw(raw, "\n", 1).bytes, 1u);
    EXPECT_TRUE(kelvane::platform::close_raw(raw));
    std::vector<std::wstring> names;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        names.push_back(it->path().lexically_relative(folder).wstring());
    }
    std::sort(names.begin(), names.end());
    const std::uintmax_t text_size = fs::file_size(folder / wide_name / (wide_name + L".txt"));
    const std::uintmax_t raw_size = fs::file_size(folder / wide_name / (wide_name + L".dat"));
    fs::remove_all(folder);

    EXPECT_EQ(names, (std::vector<std::wstring>{wide_name, wide_name + L"\\" + wide_name + L".dat",
                                                wide_name + L"\\" + wide_name + L".txt"}));
    // Binary mode: the line feed is stored as it is, not as 0D 0A.
    EXPECT_EQ(text_size, 1U);
    EXPECT_EQ(raw_size, 1U);
}

// The tests of the code page 932 cases run with LC_ALL=ja_JP.UTF-8: Wine then takes 932 as the ANSI code page,
// in which the byte pair 83 5C is one character while 5C alone is the path separator.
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
