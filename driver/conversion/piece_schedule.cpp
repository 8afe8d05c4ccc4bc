// piece_schedule: the cut of a track.
#include "driver/conversion/piece_schedule.h"

namespace kelvane {

std::vector<piece_span> cut_track(std::int64_t frames, std::int64_t piece_frames)
{
    if (frames <= 0 || piece_frames <= 0 || frames <= piece_frames) {
        return {piece_span{0, frames < 0 ? 0 : frames}};
    }
    std::vector<piece_span> pieces;
    pieces.reserve(static_cast<std::size_t>((frames + piece_frames - 1) / piece_frames));
    for (std::int64_t first = 0; first < frames; first += piece_frames) {
        pieces.push_back({first, frames - first > piece_frames ? first + piece_frames : frames});
    }
    return pieces;
}

}  // namespace kelvane
