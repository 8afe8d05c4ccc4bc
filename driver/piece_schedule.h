// piece_schedule: how tracks are cut into pieces, where each is predicted to lie in music.dat, and which work a
// worker takes next. Pure state and rules, no threads: the conversion calls it under its one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace kelvane {

// Frames [first, end) of a track.
struct piece_span {
    std::int64_t first = 0;
    std::int64_t end = 0;
    bool operator==(const piece_span&) const = default;
};

// The pieces of a track of frames frames, piece_frames each but the last; a track shorter than a piece (none
// of no frames included) is one piece.
[[nodiscard]] std::vector<piece_span> cut_track(std::int64_t frames, std::int64_t piece_frames);

// The work a worker can be given.
enum class task_kind : unsigned char {
    open,   // open the track's stream: its length, its links, its loop points, the scan that allows a cut
    piece,  // decode one piece and write it at its place
    whole,  // decode the track from its start in one go and write it at offset
};

struct task {
    std::size_t track = 0;
    task_kind kind = task_kind::open;
    std::size_t piece = 0;      // piece tasks: which one
    std::uint64_t offset = 0;   // whole tasks: where the track's first byte goes
    bool operator==(const task&) const = default;
};

// Two lanes, each first in, first out: the urgent one (opens, and whole decodes that a commit waits for) is
// always taken first, so that the commit in key order and the layout never wait behind later pieces.
// Reading ahead stops once the queued work would keep every worker busy, so that entries are read only as far
// as the queue needs them.
class piece_schedule {
public:
    explicit piece_schedule(std::size_t workers) : workers_(workers < 1 ? 1 : workers) {}

    void add_urgent(const task& t) { urgent_.push_back(t); }
    void add(const task& t) { normal_.push_back(t); }
    [[nodiscard]] bool has_task() const noexcept { return !urgent_.empty() || !normal_.empty(); }
    // The next task; has_task() must be true.
    [[nodiscard]] task take();
    [[nodiscard]] std::size_t queued() const noexcept { return urgent_.size() + normal_.size(); }

    // Whether the next track may be read now: opens_pending tracks are read but not laid out yet.
    [[nodiscard]] bool wants_reading(std::size_t opens_pending) const noexcept
    {
        return opens_pending < workers_ && normal_.size() < workers_;
    }

    // The predicted place of the next track laid out, and the layout's end once it is placed: every track
    // before it that opened is expected to convert.
    [[nodiscard]] std::uint64_t place(bool opened, std::uint32_t pcm_length) noexcept
    {
        const std::uint64_t offset = layout_end_;
        if (opened) {
            layout_end_ += pcm_length;
        }
        return offset;
    }

private:
    std::size_t workers_;
    std::deque<task> urgent_;
    std::deque<task> normal_;
    std::uint64_t layout_end_ = 0;
};

}  // namespace kelvane
