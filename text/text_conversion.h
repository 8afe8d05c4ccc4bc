// Conversions between narrow text in the locale's character set and wide text, lossless for every byte string.
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// On Linux, sets the narrow character set from the environment's LC_CTYPE alone (messages stay untranslated);
// the C and POSIX locales count as UTF-8. This plays the part of the thread's ANSI code page on Windows, where
// there is nothing to select.
void select_text_locale();

// Both convert the whole string, embedded zero bytes included, and never reject anything. On Linux a byte
// that forms no character is kept as the reserved wide code U+DC00 + byte and turned back into that byte by
// to_narrow, so to_narrow(to_wide(x)) == x for every byte string x. On Windows the system's functions replace
// such bytes, and characters that the code page lacks, by its default character; they throw std::system_error
// only when the system refuses the code page or memory runs out.
[[nodiscard]] std::wstring to_wide(std::string_view text);
[[nodiscard]] std::string to_narrow(std::wstring_view text);

}  // namespace kelvane
