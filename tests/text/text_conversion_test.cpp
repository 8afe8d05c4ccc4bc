// The text conversions: every byte string round-trips, valid text becomes its characters.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "text/text_conversion.h"

namespace kelvane {
namespace {

TEST(text_conversion_test, conversions_round_trip_every_byte_string)
{
    std::mt19937 random(7);
    std::string every_byte;
    for (int b = 0; b < 256; ++b) {
        every_byte.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(to_narrow(to_wide(every_byte)), every_byte);
    // Encoded surrogates and overlong forms are carried byte by byte, so they round-trip too.
    for (const std::string& odd : {std::string("\xed\xb2\x80"), std::string("\xc0\xaf"), std::string("a\0b", 3)}) {
        EXPECT_EQ(to_narrow(to_wide(odd)), odd);
    }
    for (int i = 0; i < 2000; ++i) {
        std::string bytes(static_cast<std::size_t>(random() % 12), '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random() & 0xFF);
        }
        ASSERT_EQ(to_narrow(to_wide(bytes)), bytes);
    }
}

TEST(text_conversion_test, valid_text_becomes_its_characters)
{
    EXPECT_EQ(to_wide("\xe7\xb7\x8b" "a"), std::wstring(L"\u7dcba"));
    EXPECT_EQ(to_narrow(L"\u7dcb"), "\xe7\xb7\x8b");
}

}  // namespace
}  // namespace kelvane
