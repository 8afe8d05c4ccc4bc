// The folder path rules of the tool: generic form, join with a file name, native form, and the directory test.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/platform.h"

namespace kelvane {

// Drops a leading "//:" and turns every "\" into "/"; nothing else changes.
[[nodiscard]] std::wstring generic_form(std::wstring text);
// Appends "/" unless the path is empty or ends in "/" or ":", then the name.
[[nodiscard]] std::wstring join_path(const std::wstring& path, const std::wstring& name);
// Every "/" turned into the system's separator; on Linux, whose separator is "/", the generic form itself.
[[nodiscard]] std::wstring native_form(std::wstring generic);
// A native path in the forms the system's functions take: itself, and its narrow bytes by to_narrow.
[[nodiscard]] platform::system_path system_form(const std::wstring& native);
// A file of the game folder, archives and outputs alike: the folder joined with name, as the native path that
// Windows opens and as the to_narrow bytes of the generic one that Linux opens (the same bytes there).
[[nodiscard]] platform::system_path game_file(const std::wstring& game_folder, const wchar_t* name);

// The error of a directory test whose status the system cannot report.
class directory_test_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True for a directory; false for a missing path or anything else. Throws directory_test_error with the text
// "boost::filesystem::is_directory: " and the system's message when the status cannot be had.
[[nodiscard]] bool test_directory(const std::wstring& native);

}  // namespace kelvane
