// command_line: what the one argument asks for beside a conversion: the summary of use (--help, and the system's
// own switch, "/?" on Windows) or the version (--version), each when no folder has that name.
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

enum class request : unsigned char { convert, help, version };

// The request that an argument spells; convert for every other argument (the folder). The caller converts all
// the same when a folder has the name.
[[nodiscard]] request request_of(std::wstring_view argument) noexcept;

// True when the argument names a folder that the directory test passes; a test that fails counts as none.
[[nodiscard]] bool names_folder(const std::wstring& argument);

// The summary of use, in English, ending in a line feed; manual names where the documentation is.
[[nodiscard]] std::string help_text(std::string_view manual);
// "kelvane VERSION" and a line feed.
[[nodiscard]] std::string version_text();

}  // namespace kelvane
