// output_paths: where the run's two outputs lie in the game folder, formed in this one place.
#pragma once

#include <string>

#include "platform/platform.h"

namespace kelvane {

struct output_paths {
    platform::system_path folder;  // the game folder itself, which a run locks
    platform::system_path music;  // music.dat
    platform::system_path index;  // titles_th105.txt
};

[[nodiscard]] output_paths form_output_paths(const std::wstring& game_folder);

}  // namespace kelvane
