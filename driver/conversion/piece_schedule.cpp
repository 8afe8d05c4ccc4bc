// piece_schedule: the split of a track into pieces and the reach of its joints.
#include "driver/conversion/piece_schedule.h"

#include <algorithm>

namespace kelvane {

std::vector<piece_span> split_track(std::int64_t frames, std::int64_t piece_frames)
{
    if (frames <= 0 || piece_frames <= 0 || frames <= piece_frames) {
        return {piece_span{0, frames < 0 ? 0 : frames}};
    }
    piece_frames = std::max(piece_frames, (frames + most_pieces - 1) / most_pieces);
    std::vector<piece_span> pieces;
    pieces.reserve(static_cast<std::size_t>((frames + piece_frames - 1) / piece_frames));
    for (std::int64_t first = 0; first < frames; first += piece_frames) {
        pieces.push_back({first, frames - first > piece_frames ? first + piece_frames : frames});
    }
    return pieces;
}

std::size_t joint_reach(const std::vector<piece_span>& pieces, std::size_t joint, std::int64_t frames) noexcept
{
    const std::int64_t tail_end = std::min(pieces[joint].end + joint_frames, frames);
    // Every piece but the last is as long as the first.
    const std::int64_t length = pieces.front().end - pieces.front().first;
    const auto reach = static_cast<std::size_t>((tail_end - 1) / length);
    return std::min(reach, pieces.size() - 1);
}

}  // namespace kelvane
