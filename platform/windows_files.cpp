// The extended-length path forms and the sparse marking on Windows.
#include "platform/windows_files.h"

#include <windows.h>
#include <winioctl.h>

namespace kelvane::platform {

namespace {

// Escaped in the source: the text itself is the four characters \\?\, and the share prefix below
// starts with the same four.
constexpr std::wstring_view extended_prefix = L"\\\\?\\";
constexpr std::wstring_view extended_share_prefix = L"\\\\?\\UNC\\";
constexpr std::wstring_view device_prefix = L"\\\\.\\";

// The backslash after the colon is required: "C:x" is relative to the current folder of drive C,
// so it is no full path.
bool is_drive_path(std::wstring_view path)
{
    const auto letter = [](wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); };
    return path.size() >= 3 && letter(path[0]) && path[1] == L':' && path[2] == L'\\';
}

// GetFullPathNameW's result; empty when the system cannot give it.
std::wstring full_path_of(const std::wstring& native)
{
    std::wstring full(native.size() + MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = GetFullPathNameW(native.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return std::wstring();
        }
        // On success the length leaves out the NUL, so it is below the buffer's size: with 300
        // characters of room, a path of 299 returns 299, while one of 300 returns 301 and goes
        // round again.
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        // Too small: length is the room needed, its terminating NUL counted.
        full.assign(length, L'\0');
    }
    return std::wstring();
}

}  // namespace

std::wstring extended_length_form(std::wstring_view full)
{
    // Covers the share form too, since that begins with extended_prefix; nothing gets prefixed
    // twice.
    if (full.starts_with(extended_prefix) || full.starts_with(device_prefix)) {
        return std::wstring(full);
    }
    if (is_drive_path(full)) {
        return std::wstring(extended_prefix) + std::wstring(full);
    }
    // "\\server\share\...": the share's name follows the two backslashes.
    if (full.size() > 2 && full[0] == L'\\' && full[1] == L'\\' && full[2] != L'\\') {
        // Both leading backslashes go, because the prefix ends in one of its own.
        return std::wstring(extended_share_prefix) + std::wstring(full.substr(2));
    }
    return std::wstring(full);
}

std::wstring path_for_system(const std::wstring& native)
{
    if (native.empty() || native.starts_with(extended_prefix) || native.starts_with(device_prefix)) {
        return native;
    }
    const std::wstring full = full_path_of(native);
    // The full path's length decides, not the native one's: "a.txt" in a deep folder can need the
    // long form. At 247 characters the native path is returned still relative; at 248 the full one
    // is extended.
    if (full.empty() || full.size() < longest_plain_path) {
        return native;
    }
    return extended_length_form(full);
}

std::wstring without_extended_prefix(std::wstring path)
{
    if (path.starts_with(extended_share_prefix)) {
        return L"\\\\" + path.substr(extended_share_prefix.size());
    }
    // The drive check keeps forms such as "\\?\Volume{...}\" whole, which would name nothing
    // without their prefix.
    if (path.starts_with(extended_prefix) && is_drive_path(std::wstring_view(path).substr(extended_prefix.size()))) {
        return path.substr(extended_prefix.size());
    }
    return path;
}

sparse_marking mark_sparse_on_volume(std::uintptr_t handle, std::uint32_t volume_flags)
{
    if ((volume_flags & FILE_SUPPORTS_SPARSE_FILES) == 0) {
        return sparse_marking::unsupported;
    }
    FILE_SET_SPARSE_BUFFER sparse{};
    sparse.SetSparse = TRUE;
    DWORD returned = 0;
    // A synchronous call, with no OVERLAPPED, must be given somewhere to store the byte count,
    // though the count is not used here.
    return DeviceIoControl(reinterpret_cast<HANDLE>(handle), FSCTL_SET_SPARSE, &sparse, sizeof sparse, nullptr, 0,
                           &returned, nullptr) != 0
               ? sparse_marking::marked
               : sparse_marking::failed;
}

}  // namespace kelvane::platform
