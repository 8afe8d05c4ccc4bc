// convert_tracks: every track of archive B to music.dat, and its line in titles_th105.txt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/entry_catalogue.h"
#include "core/storage_gate.h"
#include "audio/loop_points.h"
#include "driver/conversion_report.h"
#include "driver/index_output.h"
#include "driver/large_stack.h"
#include "musiclist/music_list.h"

namespace kelvane {

// The index's header line, code page 932: @th105\music.dat,東方緋想天　～ Scarlet Weather Rhapsody
inline constexpr std::string_view index_header =
    "@th105\x5cmusic.dat,\x93\x8c\x95\xfb\x94\xea\x91z\x93V\x81@\x81` Scarlet Weather Rhapsody";

// Music.dat offsets are written as 32-bit fields, so no track may reach past this position.
inline constexpr std::uint64_t music_data_limit = std::uint64_t{1} << 32;

// A track longer than this many frames is cut into pieces of it, decoded at once by several workers.
inline constexpr std::int64_t default_piece_frames = std::int64_t{1} << 20;

// How a conversion runs. None of it changes a byte of the outputs or the status, but end_limit and the gate.
struct conversion_settings {
    std::size_t workers = 1;                    // decoding threads wanted, started as the work asks for them
    std::int64_t piece_frames = default_piece_frames;
    std::uint64_t pcm_budget = UINT64_MAX;      // entry bytes held at once (one larger entry is held alone)
    std::uint64_t end_limit = music_data_limit; // no track's PCM may end past this position of music.dat
    const storage_gate* gate = &open_gate();
    const thread_starter* threads = &system_thread_starter();
    conversion_observer* observer = nullptr;    // told of each track's fate; null: nobody listens
};

// Writes both files into game_folder; returns the run's exit status: 1 when an output file cannot be opened,
// an archive read or a file write failed on the way, or storage for an entry or a track's PCM could not be had;
// else 0. When not even one decoding thread can be started, it returns 1 before any file is opened, with the
// reason in result.message. result tells the cause of a status 1 and the counts of the run.
[[nodiscard]] int convert_tracks(const std::wstring& game_folder, const music_list& titles,
                                 const entry_catalogue& tracks, const entry_catalogue& loops,
                                 const conversion_settings& settings, conversion_result& result);

// "offset,intro,loop,title" with the numbers as 8 lowercase hex digits, then a line feed; flushed.
void write_index_line(index_output& index, std::uint32_t track_offset, const loop_points& points,
                      const std::string& title);

}  // namespace kelvane
