// output_paths: the outputs are files of the game folder, joined as its archives are.
#include "driver/outputs/output_paths.h"

#include "driver/paths.h"

namespace kelvane {

output_paths form_output_paths(const std::wstring& game_folder)
{
    return {system_form(native_form(game_folder)), game_file(game_folder, L"music.dat"),
            game_file(game_folder, L"titles_th105.txt")};
}

}  // namespace kelvane
