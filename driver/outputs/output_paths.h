// output_paths: where the run's two outputs lie in the game folder, formed in this one place.
#pragma once

#include <string>

#include "driver/run_file.h"
#include "platform/platform.h"

namespace kelvane {

struct output_paths {
    platform::system_path folder;  // the game folder itself, which a run locks
    platform::system_path music;   // music.dat
    platform::system_path index;   // titles_th105.txt
};

// The path of an output that a failure names; null for a file that is no output (archive B).
[[nodiscard]] const platform::system_path* output_path(const output_paths& paths, run_file file) noexcept;

[[nodiscard]] output_paths form_output_paths(const std::wstring& game_folder);

}  // namespace kelvane
