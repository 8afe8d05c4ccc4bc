// What a terminal is shown of outside text: the bytes that would steer it or form no character spelled out,
// in each kind of code set, and every character that is text kept as it is.
#include <gtest/gtest.h>

#include <string>

#include "text/shown_text.h"

namespace kelvane {
namespace {

TEST(shown_text_test, control_bytes_and_broken_sequences_are_spelled_out_and_text_is_kept)
{
    const struct {
        const char* name;
        std::string text;
        const char* code_set;
        std::string shown;
    } rows[] = {
        {"plain ASCII and a backslash", "C:\\Games\\th105 (1)", "UTF-8", "C:\\Games\\th105 (1)"},
        {"Japanese in UTF-8", "\xe7\xb7\x8b\xe6\x83\xb3\xe5\xa4\xa9", "UTF-8", "\xe7\xb7\x8b\xe6\x83\xb3\xe5\xa4\xa9"},
        {"a title-setting and a screen-clearing sequence", "\x1b]0;x\x07\x1b[2J", "UTF-8",
         "\\x1b]0;x\\x07\\x1b[2J"},
        {"line feed, carriage return, tab, NUL", std::string("a\nb\rc\td\0e", 9), "UTF-8", "a\\x0ab\\x0dc\\x09d\\x00e"},
        {"DEL", "a\x7f", "utf8", "a\\x7f"},
        {"C1 CSI in UTF-8", "a\xc2\x9b" "2J", "UTF-8", "a\\xc2\\x9b2J"},
        {"U+00A0, the first after C1, is text", "\xc2\xa0", "UTF-8", "\xc2\xa0"},
        {"a stray continuation byte", "a\x80z", "UTF-8", "a\\x80z"},
        {"an overlong slash", "\xc0\xaf", "UTF-8", "\\xc0\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "UTF-8", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "UTF-8", "\\xf4\\x90\\x80\\x80"},
        {"cut short at the end", "ok\xe7\xb7", "UTF-8", "ok\\xe7\\xb7"},
        {"code page 932 in UTF-8 is no text", "\x94\xea", "UTF-8", "\\x94\\xea"},
        {"a four-byte character", "\xf0\x9f\x8e\xb5", "UTF-8", "\xf0\x9f\x8e\xb5"},
        // ソ is 83 5C: the second byte is never taken alone.
        {"code page 932 keeps its double bytes", "\x83\x5c\x94\xea\x1b", "WINDOWS-31J", "\x83\x5c\x94\xea\\x1b"},
        {"EUC-JP keeps its single shifts", "\x8e\xb1\xa4\xa2", "EUC-JP", "\x8e\xb1\xa4\xa2"},
        {"ISO 8859-1 spells out its C1 bytes only", "\x9b\xe9\x1b", "ISO-8859-1", "\\x9b\xe9\\x1b"},
        {"ASCII has no byte from 0x80", "\xe9z", "ANSI_X3.4-1968", "\\xe9z"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(shown_text(row.text, row.code_set), row.shown) << row.name;
    }
}

}  // namespace
}  // namespace kelvane
