// The text conversions and the entry keys of the Windows build, under Wine in code page 932: the system's
// functions carry every character of the code page both ways, and replace what it lacks.
#include <windows.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "archive/entry_catalogue.h"
#include "text/text_conversion.h"
#include "tests/support/cp932_key_rows.h"

namespace kelvane {
namespace {

class windows_text_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // LC_ALL=ja_JP.UTF-8 in the environment gives Wine's ANSI code page 932 (tests/windows/CMakeLists.txt).
        ASSERT_EQ(GetACP(), 932U) << "the code page 932 cases need LC_ALL=ja_JP.UTF-8";
    }
};

TEST_F(windows_text_test, narrow_text_goes_wide_and_back)
{
    const struct {
        const char* name;
        std::string narrow;
        std::wstring wide;
        std::string back;
    } rows[] = {
        {"ascii", "th105a.dat", L"th105a.dat", "th105a.dat"},
        {"empty", "", L"", ""},
        {"embedded zero", std::string("a\0b", 3), std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
        {"so, 83 5C", "\x83\x5c", L"\u30bd", "\x83\x5c"},
        {"kanji", "\x94\xea\x91z\x93V", L"\u7dcb\u60f3\u5929", "\x94\xea\x91z\x93V"},
        {"half-width katakana", "\xb1", L"\uff71", "\xb1"},
        // A lead byte without its trail byte is no character: the system gives its default, U+30FB, whose
        // bytes are 81 45, where the Linux build carries the byte through.
        {"a lone lead byte", "abc\x82", L"abc\u30fb", "abc\x81\x45"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(to_wide(row.narrow), row.wide) << row.name;
        EXPECT_EQ(to_narrow(to_wide(row.narrow)), row.back) << row.name;
    }
}

TEST_F(windows_text_test, a_character_the_code_page_lacks_comes_out_as_its_default_character)
{
    EXPECT_EQ(to_narrow(L"x\u4e02y"), "x?y");
}

TEST_F(windows_text_test, a_double_byte_character_ending_in_5c_parts_the_key_forms)
{
    // ソ is 83 5C: one character in the wide form, a separator byte in the narrow form.
    for (const auto& row : test_support::cp932_key_rows()) {
        EXPECT_EQ(entry_key(row.name), row.narrow) << row.name;
        EXPECT_EQ(entry_key_wide(row.name), row.wide) << row.name;
    }
}

}  // namespace
}  // namespace kelvane
