// report_lines: lines for a person at a terminal, and the hints among them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// Lines for a terminal, "kelvane: " first: what happened, then a hint of what to do where one helps.
using report_lines = std::vector<std::string>;

// The hints, each a line of its own.
inline constexpr std::string_view reinstall_hint = "kelvane: check the game's files, or reinstall the game";
inline constexpr std::string_view writable_hint =
    "kelvane: copy the game's folder somewhere writable and run kelvane on the copy";
inline constexpr std::string_view game_folder_hint =
    "kelvane: the game's folder is the one that holds th105a.dat and th105b.dat";
// For an argument that looks like an option: what the tool takes; the line ends with where this system keeps the
// documentation and ")".
inline constexpr std::string_view argument_hint_start = "kelvane takes one argument, the game's folder (see ";

// Where the game's archives were found when the folder given lacks them, for the hint that takes the place of
// game_folder_hint.
struct found_game {
    enum class place : unsigned char {
        nowhere,
        below,       // a folder inside the one given holds both
        above,       // the folder that holds the one given holds both
        other_case,  // the folder holds them under names in other letter case
    };
    place where = place::nowhere;
    std::string folder;                 // below, above: the folder that holds both, as shown
    std::vector<std::string> misnamed;  // other_case: the names as they are ("TH105A.DAT"), each for its archive
    std::vector<std::string> names;     // other_case: the names they need, in the same order
};

}  // namespace kelvane
