// piece_schedule: the split of a track into pieces and the reach of its joints.
#include "driver/conversion/piece_schedule.h"

#include <algorithm>
#include <cstdint>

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

std::int64_t balanced_piece_frames(std::int64_t frames, std::size_t later_tracks, std::int64_t mean_frames,
                                   std::size_t workers, std::int64_t least) noexcept
{
    if (frames <= least) {
        return least;
    }
    // Saturated: so much left is a track that goes whole.
    const auto mean = static_cast<std::uint64_t>(std::max<std::int64_t>(mean_frames, 0));
    const auto own = static_cast<std::uint64_t>(frames);
    const std::uint64_t later = later_tracks == 0 || mean <= (UINT64_MAX - own) / later_tracks
                                    ? static_cast<std::uint64_t>(later_tracks) * mean
                                    : UINT64_MAX - own;
    const std::uint64_t left = own + later;
    const std::uint64_t shared = std::max<std::size_t>(workers, 1);
    const std::uint64_t share = left / shared + (left % shared != 0 ? 1 : 0);
    if (share >= static_cast<std::uint64_t>(frames)) {
        return frames;
    }
    if (share <= static_cast<std::uint64_t>(least)) {
        return least;
    }
    const auto length = static_cast<std::int64_t>(share);
    const std::int64_t pieces = (frames + length - 1) / length;
    return std::max(least, (frames + pieces - 1) / pieces);
}

bool balanced_cut_plausible(std::uint64_t own_bytes, std::uint64_t later_bytes, std::size_t workers) noexcept
{
    // Cut when the work left shared among the workers is less than the track itself: own + later < workers *
    // own, here with a quarter more on the right, and no step that overflows.
    const std::uint64_t shared = std::max<std::size_t>(workers, 1);
    if (shared == 1) {
        return false;
    }
    const std::uint64_t left = own_bytes + std::min(later_bytes, UINT64_MAX - own_bytes);
    const std::uint64_t room = own_bytes > (UINT64_MAX / 5) / shared ? UINT64_MAX : own_bytes * shared * 5 / 4;
    return left < room;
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
