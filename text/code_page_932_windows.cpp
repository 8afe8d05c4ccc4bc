// Code page 932 on Windows: a console is written as wide text, so its texts are taken to UTF-8 on the way
// (platform::describe_terminal names UTF-8 for a console); files and pipes get the code page's bytes as they are.
#include "text/code_page_932.h"

#include <windows.h>

#include <climits>
#include <string>

namespace kelvane {

// No locale of Windows names code page 932 as a code set of its own: the bytes are never asked to stay.
bool is_code_page_932(std::string_view)
{
    return false;
}

bool convert_from_code_page_932(std::string_view text, const char* code_set, std::string& converted)
{
    if (std::string_view(code_set) != "UTF-8" || text.size() >= static_cast<std::size_t>(INT_MAX / 4)) {
        return false;
    }
    if (text.empty()) {
        converted.clear();
        return true;
    }
    const int length = static_cast<int>(text.size());
    const int wide_length = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (wide_length <= 0) {
        return false;
    }
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    if (MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), wide_length) != wide_length) {
        return false;
    }
    const int utf_8_length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
    if (utf_8_length <= 0) {
        return false;
    }
    std::string result(static_cast<std::size_t>(utf_8_length), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, result.data(), utf_8_length, nullptr, nullptr) !=
        utf_8_length) {
        return false;
    }
    converted = std::move(result);
    return true;
}

}  // namespace kelvane
