// Entry names of code page 932 whose narrow and wide key forms part on the byte pair 83 5C, for the key tests
// of both systems.
#pragma once

#include <string>
#include <vector>

namespace kelvane::test_support {

struct cp932_key_row {
    std::string name;
    std::string narrow;  // entry_key: the bytes, 5C a separator wherever it stands
    std::string wide;    // entry_key_wide: the characters, ソ (83 5C) one of them
};

inline const std::vector<cp932_key_row>& cp932_key_rows()
{
    static const std::vector<cp932_key_row> rows{
        {"bgm/\x83\x5c.ogg", "", "\x83\x5c"},
        {"\x83\x5cx.ogg", "x", "\x83\x5cx"},
        {"\x83\x5c", "", "\x83\x5c"},
        {"bgm\\\x83\x5c\x83\x5c.ogg", "", "\x83\x5c\x83\x5c"},
        {"bgm\\\x83\x41.ogg", "\x83\x41", "\x83\x41"},
        {"dir\\sub\\x.sfl", "x", "x"},
    };
    return rows;
}

}  // namespace kelvane::test_support
