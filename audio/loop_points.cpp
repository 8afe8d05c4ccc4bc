// read_loop_points: the searches of a loop-point entry in order, then the two fields that hold the lengths.
#include "audio/loop_points.h"

#include <algorithm>
#include <array>
#include <span>

#include "core/little_endian.h"
#include "audio/riff_walker.h"

namespace kelvane {
namespace {

constexpr std::size_t cue_size = 28;            // one cue point
constexpr std::size_t cue_position_offset = 8;  // its position, in sample frames: the intro
constexpr std::size_t ltxt_size = 20;           // one labelled-text record
constexpr std::size_t ltxt_length_offset = 4;   // the labelled section's length, in sample frames: the loop
// The entries give frames of 16-bit stereo, whatever the track's own channel count.
constexpr std::uint32_t frame_bytes = 4;

}  // namespace

bool read_loop_points(const memory_stream& source, std::uint32_t length, loop_points& points)
{
    // length is the entry's size, which is what the stream holds; the stream's end bounds it all the same.
    const std::span<const unsigned char> file(source.data(), std::min<std::size_t>(length, source.size()));
    const auto file_end = static_cast<std::int64_t>(file.size());

    riff_chunk_info form;
    if (!find_chunk(file, 0, file_end, {"RIFF", "SFPL"}, form)) {
        return false;
    }
    riff_chunk_info cue;
    if (!find_chunk(file, form.body_start, form.data_end(), {"cue ", {}}, cue) || cue.size != cue_size) {
        return false;
    }
    std::array<unsigned char, cue_size> cue_data{};
    if (!copy_chunk_data(file, cue, cue_data)) {
        return false;
    }
    // The list is searched from just past the cue data to the end of the file, inside the form or after it.
    riff_chunk_info list;
    if (!find_chunk(file, cue.data_start + cue_size, file_end, {"LIST", "adtl"}, list)) {
        return false;
    }
    riff_chunk_info ltxt;
    if (!find_chunk(file, list.body_start, list.data_end(), {"ltxt", {}}, ltxt) || ltxt.size != ltxt_size) {
        return false;
    }
    // An entry that ends inside these 20 bytes leaves the length without a value: it fails like a missing one.
    std::array<unsigned char, ltxt_size> ltxt_data{};
    if (!copy_chunk_data(file, ltxt, ltxt_data)) {
        return false;
    }
    // Both products wrap modulo 2^32, as the index stores them.
    points.intro_bytes = read_u32le(cue_data.data() + cue_position_offset) * frame_bytes;
    points.loop_bytes = read_u32le(ltxt_data.data() + ltxt_length_offset) * frame_bytes;
    return true;
}

}  // namespace kelvane
