// Text from outside (names in the archives, the command line, the system's paths) made safe to show on a
// terminal: the bytes that a terminal would take as a command, and those that form no character, spelled out.
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// text, in the terminal's code_set (a name as nl_langinfo(CODESET) gives it, or "UTF-8" for a Windows console),
// with every control character (C0, DEL and, where the code set has them, C1) and every byte that forms no
// character written as \xNN, two lowercase hexadecimal digits a byte; everything else as it is. In UTF-8 a C1
// character is its two bytes spelled out (U+009B as \xc2\x9b). In a code set of several bytes a character other
// than UTF-8 (code page 932, EUC), whose later bytes are never below 0x40, only C0 and DEL are spelled out; in a
// single-byte code set of ISO 8859 the C1 bytes too, in ASCII every byte from 0x80.
[[nodiscard]] std::string shown_text(std::string_view text, std::string_view code_set);

}  // namespace kelvane
