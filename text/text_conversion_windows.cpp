// The text conversions on Windows: the thread's ANSI code page through MultiByteToWideChar and
// WideCharToMultiByte, each tried once into a buffer of the usual size and once more at the size the system asks.
#include "text/text_conversion.h"

#include <windows.h>

#include <climits>
#include <string>
#include <system_error>
#include <vector>

namespace kelvane {
namespace {

// The system's error as an exception that carries its code; it only comes when the code page is refused or
// memory runs out.
[[noreturn]] void throw_conversion_error(const char* function)
{
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), function);
}

// The length with the terminating zero, as the conversion functions count it.
int counted_length(std::size_t length, const char* function)
{
    if (length >= static_cast<std::size_t>(INT_MAX)) {
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        throw_conversion_error(function);
    }
    return static_cast<int>(length) + 1;
}

}  // namespace

// The ANSI code page of the thread is the system's: nothing to select.
void select_text_locale() {}

std::wstring to_wide(std::string_view text)
{
    const int n = counted_length(text.size(), "MultiByteToWideChar");
    const std::string source(text);  // with its terminating zero, which is converted too
    std::vector<wchar_t> buffer(static_cast<std::size_t>(n));
    int converted = MultiByteToWideChar(CP_THREAD_ACP, 0, source.c_str(), n, buffer.data(), n);
    if (converted == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        const int needed = MultiByteToWideChar(CP_THREAD_ACP, 0, source.c_str(), n, nullptr, 0);
        if (needed > 0) {
            buffer.resize(static_cast<std::size_t>(needed));
            converted = MultiByteToWideChar(CP_THREAD_ACP, 0, source.c_str(), n, buffer.data(), needed);
        }
    }
    if (converted <= 0) {
        throw_conversion_error("MultiByteToWideChar");
    }
    return std::wstring(buffer.data(), static_cast<std::size_t>(converted - 1));
}

std::string to_narrow(std::wstring_view text)
{
    const int n = counted_length(text.size(), "WideCharToMultiByte");
    if (n > INT_MAX / 4) {
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        throw_conversion_error("WideCharToMultiByte");
    }
    const std::wstring source(text);
    std::vector<char> buffer(static_cast<std::size_t>(4) * static_cast<std::size_t>(n));
    int converted = WideCharToMultiByte(CP_THREAD_ACP, 0, source.c_str(), n, buffer.data(), 4 * n, nullptr,
                                        nullptr);
    if (converted == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        const int needed = WideCharToMultiByte(CP_THREAD_ACP, 0, source.c_str(), n, nullptr, 0, nullptr, nullptr);
        if (needed > 0) {
            buffer.resize(static_cast<std::size_t>(needed));
            converted = WideCharToMultiByte(CP_THREAD_ACP, 0, source.c_str(), n, buffer.data(), needed, nullptr,
                                            nullptr);
        }
    }
    if (converted <= 0) {
        throw_conversion_error("WideCharToMultiByte");
    }
    return std::string(buffer.data(), static_cast<std::size_t>(converted - 1));
}

}  // namespace kelvane
