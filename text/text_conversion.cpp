// Text conversions over the C library's multibyte functions, with undecodable bytes carried through.
#include "text/text_conversion.h"

#include <clocale>
#include <climits>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

namespace kelvane {
namespace {

constexpr wchar_t escape_base = 0xDC00;  // U+DC00..U+DCFF: lone low surrogates, never a decoded character

bool is_escape(wchar_t c)
{
    return c >= escape_base && c <= escape_base + 0xFF;
}

wchar_t escape_byte(char byte)
{
    return static_cast<wchar_t>(escape_base + static_cast<unsigned char>(byte));
}

// A decoded character is kept only if it encodes back to exactly the bytes it came from; anything else
// (a surrogate, an overlong or otherwise non-canonical form) is carried byte by byte.
bool encodes_back(wchar_t c, std::string_view bytes)
{
    char buffer[MB_LEN_MAX];
    std::mbstate_t state{};
    const std::size_t n = std::wcrtomb(buffer, c, &state);
    return n == bytes.size() && std::memcmp(buffer, bytes.data(), n) == 0;
}

}  // namespace

void select_text_locale()
{
    if (std::setlocale(LC_CTYPE, "") == nullptr || std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
}

std::wstring to_wide(std::string_view text)
{
    std::wstring wide;
    wide.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\0') {
            wide.push_back(L'\0');
            ++i;
            continue;
        }
        wchar_t c = 0;
        std::mbstate_t state{};
        const std::size_t n = std::mbrtowc(&c, text.data() + i, text.size() - i, &state);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0 || is_escape(c) ||
            !encodes_back(c, text.substr(i, n))) {
            wide.push_back(escape_byte(text[i]));
            ++i;
            continue;
        }
        wide.push_back(c);
        i += n;
    }
    return wide;
}

std::string to_narrow(std::wstring_view text)
{
    std::string narrow;
    narrow.reserve(text.size());
    char buffer[MB_LEN_MAX];
    for (const wchar_t c : text) {
        if (is_escape(c)) {
            narrow.push_back(static_cast<char>(static_cast<unsigned char>(c - escape_base)));
            continue;
        }
        if (c == L'\0') {
            narrow.push_back('\0');
            continue;
        }
        std::mbstate_t state{};
        const std::size_t n = std::wcrtomb(buffer, c, &state);
        if (n == static_cast<std::size_t>(-1)) {
            narrow.push_back('?');  // a character the character set lacks: its default character
        } else {
            narrow.append(buffer, n);
        }
    }
    return narrow;
}

}  // namespace kelvane
