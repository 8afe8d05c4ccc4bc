// The field splitter of the music list: Boost.Tokenizer's escaped_list_separator, escape NUL, separator ",",
// quote '"'.
#pragma once

#include <string>
#include <vector>

namespace kelvane {

// Replaces fields with the fields of line and returns true; returns false on an escape error (a NUL as the
// last byte, or a NUL before a byte other than 'n', ',', '"' or NUL), fields then unspecified. An empty line
// has no field; a line ending with "," has an empty last field.
[[nodiscard]] bool split_list_record(const std::string& line, std::vector<std::string>& fields);

}  // namespace kelvane
