// The escapes of shown_text: a UTF-8 decoder that accepts only the shortest form of a scalar value, and the
// byte rules of the other code sets.
#include "text/shown_text.h"

#include <cstddef>
#include <cstdint>

namespace kelvane {
namespace {

// Code set names compare without regard to ASCII case and to "-" and "_", whatever the locale.
std::string folded_name(std::string_view name)
{
    std::string folded;
    for (const char c : name) {
        if (c == '-' || c == '_') {
            continue;
        }
        folded.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return folded;
}

void append_escaped(std::string& shown, unsigned char byte)
{
    constexpr char digits[] = "0123456789abcdef";
    shown += "\\x";
    shown.push_back(digits[byte >> 4]);
    shown.push_back(digits[byte & 0x0f]);
}

// The length of the well-formed UTF-8 sequence at text[at], and its scalar value; 0 when the bytes there form
// none (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, or cut short).
std::size_t utf_8_sequence(std::string_view text, std::size_t at, std::uint32_t& value)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
        value = lead;
        return 1;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        value = lead & 0x1fu;
        least = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        value = lead & 0x0fu;
        least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        value = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (byte(at + i) & 0x3fu);
    }
    if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
        return 0;
    }
    return length;
}

std::string shown_utf_8(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::uint32_t value = 0;
        const std::size_t length = utf_8_sequence(text, at, value);
        const bool control = value < 0x20 || (value >= 0x7f && value <= 0x9f);
        if (length == 0) {
            append_escaped(shown, static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        for (std::size_t i = 0; i < length; ++i) {
            if (control) {
                append_escaped(shown, static_cast<unsigned char>(text[at + i]));
            } else {
                shown.push_back(text[at + i]);
            }
        }
        at += length;
    }
    return shown;
}

}  // namespace

std::string shown_text(std::string_view text, std::string_view code_set)
{
    const std::string name = folded_name(code_set);
    if (name == "UTF8") {
        return shown_utf_8(text);
    }
    // The bytes from 0x80 that are controls or no character at all in this code set.
    const bool ascii = name == "ANSIX3.41968" || name == "ASCII" || name == "USASCII";
    const bool iso_8859 = name.starts_with("ISO8859");
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool escaped = byte < 0x20 || byte == 0x7f || (ascii && byte >= 0x80) ||
                             (iso_8859 && byte >= 0x80 && byte <= 0x9f);
        if (escaped) {
            append_escaped(shown, byte);
        } else {
            shown.push_back(c);
        }
    }
    return shown;
}

}  // namespace kelvane
