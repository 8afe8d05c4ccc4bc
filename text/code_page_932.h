// Code page 932 text in the code set of another locale, for the console texts a person reads at a terminal.
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// True when code_set (a name as nl_langinfo(CODESET) gives it) is code page 932 under one of its names.
[[nodiscard]] bool is_code_page_932(std::string_view code_set);

// Converts code page 932 text into code_set (a name iconv knows). Fails, leaving converted as it was, when iconv
// has no converter into code_set or a byte sequence of the text is no character or has none in code_set.
[[nodiscard]] bool convert_from_code_page_932(std::string_view text, const char* code_set, std::string& converted);

}  // namespace kelvane
