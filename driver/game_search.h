// game_search: where the game's archives are when the folder given does not hold them as named — under names in
// other letter case, in a folder one level down, or in the folder above — and the folder that holds a file given
// for a folder. Only hints for a person at a terminal come of it.
#pragma once

#include <string>

#include "driver/report/report_lines.h"

namespace kelvane {

// For an archive that is missing from game_folder (the generic form; archive_a tells which archive): where the
// pair was found, or nothing.
[[nodiscard]] found_game find_game_near(const std::wstring& game_folder, bool archive_a);

// For a folder argument that names a file (the generic form): the folder that holds it, as shown, when the file
// is one of the game's archives or lies beside them; else empty.
[[nodiscard]] std::string folder_holding_archive(const std::wstring& file);

}  // namespace kelvane
