// piece_schedule: how tracks are split into pieces, where each is predicted to lie in music.dat, and when the next
// track is read. Pure state and rules, no threads: the plan holds one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvane {

// Frames [first, end) of a track.
struct piece_span {
    std::int64_t first = 0;
    std::int64_t end = 0;
    bool operator==(const piece_span&) const = default;
};

// Frames decoded past a piece's end, compared with what the pieces after the joint wrote.
inline constexpr std::int64_t joint_frames = 8192;
// No track is split into more pieces than this: each piece opens a decoder of its own, and the plan keeps a few
// bytes per piece, so a longer track gets longer pieces than asked for and its cost stays bounded.
inline constexpr std::int64_t most_pieces = 4096;

// The pieces of a track of frames frames, piece_frames each but the last (longer where the track would make more
// than most_pieces); a track shorter than a piece (none of no frames included) is one piece.
[[nodiscard]] std::vector<piece_span> split_track(std::int64_t frames, std::int64_t piece_frames);
// The piece length of a track of frames frames when the work left sets it: the frames still to decode from this
// track on (its own, and for each of the later_tracks the mean_frames of the tracks opened so far) shared among the
// workers, the track's pieces made even, and never shorter than least. Each cut costs a decoder's set-up, a seek and
// the joint's frames decoded twice, and balances something only near the end: while much is left, a track goes
// whole; the last tracks are cut ever more finely, so that the workers finish together.
// When the work left sets the pieces' length, a track longer than the piece length asked for may be cut, at the end,
// into pieces as short as this share of it: the workers then finish closer together (measured at 15 workers: the
// wall time 3 % shorter at the same CPU time), while the few extra pieces cost nothing measurable.
inline constexpr std::int64_t balanced_least_share = 4;
[[nodiscard]] std::int64_t balanced_piece_frames(std::int64_t frames, std::size_t later_tracks,
                                                 std::int64_t mean_frames, std::size_t workers,
                                                 std::int64_t least) noexcept;
// Whether a track whose entry is own_bytes long, with later_bytes of entries after it, may be cut when the work left
// sets the pieces (balanced_piece_frames): judged from the entries before the track is opened, so that the open
// scans only a stream that may be cut. The entries stand for the frames with room to spare (a quarter more), for
// tracks whose bytes a frame differ; a track judged wrongly goes whole, and the files are the same either way.
[[nodiscard]] bool balanced_cut_plausible(std::uint64_t own_bytes, std::uint64_t later_bytes,
                                          std::size_t workers) noexcept;
// The last piece that the frames past the end of piece joint reach: when it and every piece from joint on are
// written, the joint can be compared.
[[nodiscard]] std::size_t joint_reach(const std::vector<piece_span>& pieces, std::size_t joint,
                                      std::int64_t frames) noexcept;

class piece_schedule {
public:
    explicit piece_schedule(std::size_t workers) : workers_(workers < 1 ? 1 : workers) {}

    // Whether the next track may be read now: opens_pending tracks are read but not laid out yet, and
    // pieces_queued tasks wait in the normal lane. Reading ahead stops once the queued work would keep every
    // worker busy, so that entries are read only as far as the queue needs them.
    [[nodiscard]] bool wants_reading(std::size_t opens_pending, std::size_t pieces_queued) const noexcept
    {
        return opens_pending < workers_ && pieces_queued < workers_;
    }

    // The predicted offset of the next track laid out; the layout's end moves past it when it opened: every track
    // before it that opened is expected to convert.
    [[nodiscard]] std::uint64_t place(bool opened, std::uint32_t pcm_length) noexcept
    {
        const std::uint64_t offset = layout_end_;
        if (opened) {
            layout_end_ += pcm_length;
        }
        return offset;
    }
    [[nodiscard]] std::uint64_t layout_end() const noexcept { return layout_end_; }

private:
    std::size_t workers_;
    std::uint64_t layout_end_ = 0;
};

}  // namespace kelvane
