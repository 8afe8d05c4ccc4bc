// entry_key and entry_catalogue: an archive's entries of one extension, under their file names without it.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "archive/archive_reader.h"

namespace kelvane {

// Keys compare as std::string does, by unsigned byte value, a proper prefix first.
using entry_catalogue = std::map<std::string, entry_ref>;

// The first cut of the key rule, also the music list's name match: the name up to its first zero byte (all of it
// when it has none).
[[nodiscard]] std::string_view name_up_to_zero(std::string_view name);

// The narrow form: the leaf/stem rules applied to the bytes, every 0x5C a separator (the music list's form).
[[nodiscard]] std::string entry_key(std::string_view name);
// The wide form: the same rules on the name converted by to_wide, the key converted back by to_narrow
// (the form build_catalogue uses).
[[nodiscard]] std::string entry_key_wide(std::string_view name);

// Adds every entry of the open reader whose extension equals extension exactly; walks with reader.cursor.
void build_catalogue(archive_reader& reader, const std::wstring& extension, entry_catalogue& catalogue);

}  // namespace kelvane
