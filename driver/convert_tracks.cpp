// convert_tracks: one track at a time, from extraction to its index line.
#include "driver/convert_tracks.h"

#include <cstdio>

#include "audio/pcm_sink.h"
#include "audio/track_decoder.h"
#include "driver/paths.h"
#include "text/text_conversion.h"

namespace kelvane {
namespace {

void write_hex_field(index_output& index, std::uint32_t value)
{
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(value));
    index.write(std::string_view(digits, 8));
}

std::string output_path(const std::wstring& game_folder, const wchar_t* name)
{
    return to_narrow(native_form(join_path(game_folder, name)));
}

// The archive file's failure state is sticky, so a read that failed on any track still shows at the end.
bool archive_read_failed(const entry_catalogue& tracks)
{
    return !tracks.empty() && tracks.begin()->second.reader->failed;
}

}  // namespace

void write_index_line(index_output& index, std::uint32_t track_offset, const loop_points& points,
                      const std::string& title)
{
    write_hex_field(index, track_offset);
    index.write(",");
    write_hex_field(index, points.intro_bytes);
    index.write(",");
    write_hex_field(index, points.loop_bytes);
    index.write(",");
    index.write(title);
    index.write("\n");
    index.flush();
}

int convert_tracks(const std::wstring& game_folder, const music_list& titles, const entry_catalogue& tracks,
                   const entry_catalogue& loops)
{
    pcm_sink pcm_output;
    if (!pcm_output.open(output_path(game_folder, L"music.dat"))) {
        return 1;
    }
    index_output index;
    if (!index.open(output_path(game_folder, L"titles_th105.txt"))) {
        pcm_output.close();
        return 1;
    }
    pcm_output.set_end_limit(music_data_limit);

    index.write(index_header);
    index.write("\n");
    index.flush();

    pcm_buffer pcm_storage;
    for (const auto& [key, track] : tracks) {
        const std::uint64_t track_offset = pcm_output.position();
        memory_stream track_bytes;
        std::uint32_t pcm_bytes = 0;
        // An offset of 2^32 cannot be written, not even for a track with no samples.
        if (track_offset >= music_data_limit || !extract_entry(track, track_bytes) ||
            !decode_track(track_bytes, pcm_output, pcm_bytes, pcm_storage)) {
            continue;
        }

        loop_points points{0, pcm_bytes};
        if (const auto loop = loops.find(key); loop != loops.end()) {
            memory_stream loop_bytes;
            if (extract_entry(loop->second, loop_bytes)) {
                static_cast<void>(read_loop_points(loop_bytes, entry_size(loop->second), points));
            }
        }

        const auto title = titles.find(key);
        write_index_line(index, static_cast<std::uint32_t>(track_offset), points,
                         title != titles.end() ? title->second : key);
    }

    index.close();
    pcm_output.close();
    // The tool's outputs stay as they are; a failed archive read or file write only changes the status,
    // so that a partial index is never reported as a finished one.
    return archive_read_failed(tracks) || pcm_output.failed() || index.failed() ? 1 : 0;
}

}  // namespace kelvane
