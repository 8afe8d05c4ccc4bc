// convert_tracks: every track of archive B to music.dat, and its line in titles_th105.txt.
#pragma once

#include <cstdint>
#include <string>

#include "archive/entry_catalogue.h"
#include "audio/loop_points.h"
#include "driver/index_output.h"
#include "musiclist/music_list.h"

namespace kelvane {

// The index's header line, code page 932: @th105\music.dat,東方緋想天　～ Scarlet Weather Rhapsody
inline constexpr std::string_view index_header =
    "@th105\x5cmusic.dat,\x93\x8c\x95\xfb\x94\xea\x91z\x93V\x81@\x81` Scarlet Weather Rhapsody";

// Music.dat offsets are written as 32-bit fields, so no track may reach past this position.
inline constexpr std::uint64_t music_data_limit = std::uint64_t{1} << 32;

// Writes both files into game_folder; returns the run's exit status: 1 when an output file cannot be
// opened or an archive read or a file write failed on the way, else 0.
[[nodiscard]] int convert_tracks(const std::wstring& game_folder, const music_list& titles,
                                 const entry_catalogue& tracks, const entry_catalogue& loops);

// "offset,intro,loop,title" with the numbers as 8 lowercase hex digits, then a line feed; flushed.
void write_index_line(index_output& index, std::uint32_t track_offset, const loop_points& points,
                      const std::string& title);

}  // namespace kelvane
