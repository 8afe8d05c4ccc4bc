// The field splitter of the music list: Boost.Tokenizer's escaped_list_separator, escape NUL, separator ",",
// quote '"'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvane {

// Replaces fields with the fields of line and returns true; returns false on an escape error (a NUL as the
// last byte, or a NUL before a byte other than 'n', ',', '"' or NUL) or on a field past the first most, which
// ends the split (no later field is read, so a line of a million commas costs no more than three fields);
// fields then unspecified, never more than most of them. An empty line has no field; a line ending with ","
// has an empty last field.
[[nodiscard]] bool split_list_record(const std::string& line, std::vector<std::string>& fields,
                                     std::size_t most = SIZE_MAX);

}  // namespace kelvane
