// command_line: the switches beside the folder argument, and their texts.
#include "driver/command_line.h"

#include <exception>

#include "driver/paths.h"
#include "driver/settings.h"
#include "driver/version.h"
#include "platform/platform.h"

namespace kelvane {

// Sorts the argument by its spelling alone and builds the texts that the two switches print. Only
// names_folder looks at the disk, so the caller can let a real folder win over a switch of the
// same name. The two literal comparisons are exact and case-sensitive.
request request_of(std::wstring_view argument) noexcept
{
    if (argument == L"--help" || platform::is_system_help_switch(argument)) {
        return request::help;
    }
    if (argument == L"--version") {
        return request::version;
    }
    // No error for an unknown switch: a mistyped "--verson" is taken as a folder name.
    return request::convert;
}

bool names_folder(const std::wstring& argument)
{
    try {
        // Runs from the inside out: the argument is mended before its form is changed, and the
        // test sees the native form.
        return test_directory(native_form(generic_form(platform::mended_folder_argument(argument))));
    } catch (const std::exception&) {
        // With no folder confirmed, an argument such as "--help" keeps its meaning as a switch.
        return false;
    }
}

std::string help_text(std::string_view manual)
{
    // The default is formatted from the constant, so the text follows when it changes.
    std::string text =
        "Usage: kelvane GAME_FOLDER\n"
        "       kelvane --help | --version\n"
        "\n"
        "Converts the music of Touhou Hisouten ~ Scarlet Weather Rhapsody for an external\n"
        "music player. GAME_FOLDER is the game's installation folder, the one that holds\n"
        "th105a.dat and th105b.dat. kelvane decodes every track into 16-bit PCM and writes\n"
        "two files into that same folder:\n"
        "  music.dat         the PCM of every track\n"
        "  titles_th105.txt  the index: each track's offset, loop points and title\n"
        "\n"
        "Environment:\n"
        "  KELVANE_JOBS            tracks decoded at once (unset or empty: one per CPU)\n"
        "  KELVANE_SEGMENT_FRAMES  frames of each piece that a long track is cut into\n"
        "                          (unset or empty: " +
        std::to_string(default_piece_frames) +
        ")\n"
        "\n"
        "Documentation: ";
    // Appended with += because a string_view does not join a std::string through + before C++26.
    text += manual;
    text += '\n';
    return text;
}

std::string version_text()
{
    std::string text = "kelvane ";
    text += version;
    text += '\n';
    return text;
}

}  // namespace kelvane
