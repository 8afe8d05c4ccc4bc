// The tool's console texts as code page 932 bytes: written as they are, but the usage text goes to a terminal of
// another code set converted into it (run.cpp).
#pragma once

#include <string_view>

namespace kelvane::console_text {

// 使い方：
inline constexpr std::string_view usage_line_1 = "\x8eg\x82\xa2\x95\xfb\x81" "F";
// 緋想天フォルダをドラッグ＆ドロップするか、コンソールで
inline constexpr std::string_view usage_line_2 =
    "\x94\xea\x91z\x93V\x83t\x83H\x83\x8b\x83_\x82\xf0\x83h\x83\x89\x83" "b\x83O\x81\x95\x83h\x83\x8d\x83"
    "b\x83v\x82\xb7\x82\xe9\x82\xa9\x81" "A\x83R\x83\x93\x83\x5c\x81[\x83\x8b\x82\xc5";
// kelvane [緋想天フォルダのパス]と打ちます。
inline constexpr std::string_view usage_line_3 =
    "kelvane [\x94\xea\x91z\x93V\x83t\x83H\x83\x8b\x83_\x82\xcc\x83p\x83X]\x82\xc6\x91\xc5\x82\xbf\x82\xdc\x82\xb7\x81"
    "B";
// ディレクトリを指定してください。
inline constexpr std::string_view not_a_directory =
    "\x83" "f\x83" "B\x83\x8c\x83N\x83g\x83\x8a\x82\xf0\x8ew\x92\xe8\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81"
    "B";

}  // namespace kelvane::console_text
