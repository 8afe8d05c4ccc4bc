// Windows alone: the path forms that take a file function past MAX_PATH, and the sparse marking of a new output
// file; apart from the seam so that the Windows tests can reach the rules themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane::platform {

// Native paths from this length on go to the file functions in the extended-length form: CreateDirectoryW's limit
// (MAX_PATH less the 12 characters of an 8.3 name), the lowest of the functions' limits. Shorter paths go as they
// are, so that the system treats them as it always did.
inline constexpr std::size_t longest_plain_path = 260 - 12;

// A full path (a drive's "C:\..." or a share's "\\server\share\...") in the extended-length form: "\\?\C:\..." or
// "\\?\UNC\server\share\...". A path in that form already, a device path ("\\.\") and anything that is no full
// path come back as they are: the form turns off the system's own normalization, so only full paths may take it.
[[nodiscard]] std::wstring extended_length_form(std::wstring_view full);

// The form of a native path that the file functions are given: the path itself below longest_plain_path
// characters once made full, else its full path (GetFullPathNameW: relative to the working folder, "." and ".."
// resolved) in the extended-length form; the path itself when the system cannot make it full. The manifest's
// longPathAware alone lifts the limit only where the machine's LongPathsEnabled policy is set.
[[nodiscard]] std::wstring path_for_system(const std::wstring& native);

// A path that the system gave in the extended-length form, as a person writes it: "\\?\C:\x" as "C:\x",
// "\\?\UNC\server\share" as "\\server\share"; any other path as it is.
[[nodiscard]] std::wstring without_extended_prefix(std::wstring path);

// Whether a new output file was marked sparse, so that the gaps that positioned writes leave stay holes on NTFS
// as they do on Linux without asking, rather than being filled with zeros first.
enum class sparse_marking { marked, unsupported, failed };
// The marking by the volume's flags: FSCTL_SET_SPARSE when they hold FILE_SUPPORTS_SPARSE_FILES, nothing else
// (unsupported). handle is the file's HANDLE as an integer.
[[nodiscard]] sparse_marking mark_sparse_on_volume(std::uintptr_t handle, std::uint32_t volume_flags);

}  // namespace kelvane::platform
