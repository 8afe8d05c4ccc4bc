// Code page 932 text converted for a terminal: into UTF-8 and other code sets, and the failures that leave it be.
#include <gtest/gtest.h>

#include <string>

#include "driver/report/console_text.h"
#include "text/code_page_932.h"

namespace kelvane {
namespace {

TEST(code_page_932_test, texts_convert_into_the_code_set)
{
    const struct {
        const char* code_set;
        std::string text;
        std::string expected;
    } rows[] = {
        // 使い方：
        {"UTF-8", std::string(console_text::usage_line_1), "\xe4\xbd\xbf\xe3\x81\x84\xe6\x96\xb9\xef\xbc\x9a"},
        {"EUC-JP", std::string(console_text::usage_line_1), "\xbb\xc8\xa4\xa4\xca\xfd\xa1\xa7"},
        // ソ (83 5C) holds a backslash byte, ＆ (81 95) is full-width; 5C alone stays a backslash.
        {"UTF-8", "\x83\x5c\x81\x95\\~", "\xe3\x82\xbd\xef\xbc\x86\\~"},
        {"ISO-8859-1", "kelvane [", "kelvane ["},
        {"UTF-8", "", ""},
    };
    for (const auto& row : rows) {
        std::string converted = "before";
        ASSERT_TRUE(convert_from_code_page_932(row.text, row.code_set, converted)) << row.code_set;
        EXPECT_EQ(converted, row.expected) << row.code_set;
    }
}

TEST(code_page_932_test, failures_leave_the_output_as_it_was)
{
    const struct {
        const char* why;
        const char* code_set;
        std::string text;
    } rows[] = {
        {"no such code set", "NO-SUCH-CODE-SET", "kelvane"},
        {"no character in the target", "ISO-8859-1", std::string(console_text::usage_line_1)},
        {"no character in code page 932", "UTF-8", "ab\xff"},
        {"the text ends inside a character", "UTF-8", "ab\x82"},
    };
    for (const auto& row : rows) {
        std::string converted = "before";
        EXPECT_FALSE(convert_from_code_page_932(row.text, row.code_set, converted)) << row.why;
        EXPECT_EQ(converted, "before") << row.why;
    }
}

TEST(code_page_932_test, code_page_932_goes_by_several_names)
{
    for (const char* name : {"CP932", "cp932", "WINDOWS-31J", "windows-31j", "MS932"}) {
        EXPECT_TRUE(is_code_page_932(name)) << name;
    }
    // SHIFT_JIS reads 5C and 7E otherwise and lacks the extensions: another code set.
    for (const char* name : {"UTF-8", "SHIFT_JIS", "EUC-JP", "CP9320", "CP93", ""}) {
        EXPECT_FALSE(is_code_page_932(name)) << name;
    }
}

}  // namespace
}  // namespace kelvane
