// output_paths: the outputs are files of the game folder, joined as its archives are.
#include "driver/outputs/output_paths.h"

#include "driver/paths.h"

namespace kelvane {

output_paths form_output_paths(const std::wstring& game_folder)
{
    return {system_form(native_form(game_folder)), game_file(game_folder, L"music.dat"),
            game_file(game_folder, L"titles_th105.txt")};
}

const platform::system_path* output_path(const output_paths& paths, run_file file) noexcept
{
    switch (file) {
    case run_file::music: return &paths.music;
    case run_file::index: return &paths.index;
    case run_file::archive_b: return nullptr;
    }
    return nullptr;
}

}  // namespace kelvane
