// plan: the conversion's decisions as a value, with no threads: events in (a track read, opened, a task done, its
// joints compared, a commit's verdict), decisions out (read the next track, queue these tasks, compare joints,
// commit, let an entry go, stop). Every rule that depends on the order of the run lives here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "driver/conversion/piece_schedule.h"
#include "driver/conversion/track.h"

namespace kelvane {

// The work a worker can be given.
enum class task_kind : unsigned char {
    open,   // open the track's stream: its length, its links, its loop points, the scan that allows a split
    piece,  // decode one piece and write it at its place
    whole,  // decode the track from its start in one go and write it at offset
};

struct task {
    std::size_t track = 0;
    task_kind kind = task_kind::open;
    std::size_t piece = 0;     // piece tasks: which one
    std::uint64_t offset = 0;  // whole tasks: where the track's first byte goes
    bool urgent = false;       // opens, and the whole decodes a commit waits for, go before every later piece
    bool operator==(const task&) const = default;
};

// What a commit came to, as the plan hears it.
enum class commit_verdict : unsigned char {
    written,
    left_out,
    redo,
    stop,
    short_of_space,  // a write of the commit (a move, the index line) found no room: written again alone
};

struct decision {
    enum class kind : unsigned char {
        wait,     // nothing to do until an event comes
        read,     // read the track's entries
        commit,   // commit the track at the committed end
        cut,      // cut music.dat to the committed end (then cut_done)
        alone,    // decode the track alone at the committed end (then decode_alone)
        finish,   // every track is committed, or the run stopped
    };
    kind what = kind::wait;
    std::size_t track = 0;
    bool operator==(const decision&) const = default;
};

// A joint whose tail is needed no more: compared with what the pieces after it wrote, once all of them are
// written, or only let go when the track goes whole anyway.
struct joint_step {
    std::size_t track = 0;
    std::size_t joint = 0;  // the joint after this piece
    bool compare = false;
    bool operator==(const joint_step&) const = default;
};

// What a track's read and open came to, as the plan hears of them.
enum class open_state : unsigned char {
    pending,     // not read yet, or its open is on its way
    unreadable,  // its entry could not be read: there is nothing to open
    not_opened,  // its stream did not open
    opened,
};

// How a split track's pieces and joints have gone so far, in the order it can only worsen (plan::worsen): every
// piece written so far filled its length and every joint compared agrees; something failed that the whole decode
// may mend, and only that decode counts; a piece found no storage, which leaves the track out.
enum class split_fate : unsigned char {
    stands,
    goes_whole,
    no_memory,
};

// A split track's pieces: which are written, how many pieces that each joint's tail reaches are still to be
// written, whether its tail was handed out, the compares handed out whose answer is still to come, and its fate.
struct split_progress {
    std::vector<unsigned char> piece_written;
    std::size_t pieces_queued = 0;    // its pieces are queued in order, a few ahead of the first unwritten one
    std::size_t first_unwritten = 0;
    std::vector<std::size_t> joint_missing;
    std::vector<unsigned char> joint_handed;
    std::size_t compares_out = 0;
    split_fate fate = split_fate::stands;
};

// What the plan keeps of one track.
struct planned_track {
    track_stage stage = track_stage::unread;
    open_state open = open_state::pending;
    std::uint32_t pcm_length = 0;
    std::int64_t frames = 0;
    bool scan_clean = false;
    std::uint64_t predicted_offset = 0;
    std::vector<piece_span> pieces;  // split into them when there are several and the scan found it clean
    std::size_t tasks_in_flight = 0;
    split_progress split;
    // Apart from the fate: a disk found full makes its tasks on their way count for nothing, and it is decoded
    // again alone, whatever they come to.
    bool voided = false;
    bool released = false;  // its entries were let go
    decode_facts decode;
};

class plan {
public:
    // end_limit: no track's PCM may end past this position of music.dat (what the index's offsets can hold).
    // balanced: the work left sets the length of the pieces of each track longer than piece_frames
    // (balanced_piece_frames, down to piece_frames / balanced_least_share); otherwise every track is cut into
    // pieces of piece_frames.
    plan(std::size_t tracks, std::size_t workers, std::int64_t piece_frames, std::uint64_t end_limit = UINT64_MAX,
         bool balanced = false);

    // The events.
    // The track's entries were read: refused when some storage for them could not be had, readable when the track
    // entry itself was read. False when the read does not count: refused while other tracks were on their way, it
    // is read again once they are committed.
    bool read(std::size_t track, bool refused, bool readable);
    void opened(std::size_t track, bool opened, std::uint32_t pcm_length, std::int64_t frames, bool scan_clean);
    void piece_done(std::size_t track, std::size_t piece, piece_result::kind what, int write_error);
    void whole_done(std::size_t track, const decode_facts& facts);
    void joint_compared(std::size_t track, std::size_t joint, bool agree);
    void committed(std::size_t track, commit_verdict verdict);
    // music.dat was cut to the committed end.
    void cut_done();
    // The deferred track is decoded whole at the committed end, its entry read again first where it was let
    // go; readable false when that read failed (the commit then judges the read).
    void decode_alone(std::size_t track, bool readable);

    // The decisions. Lays out every track whose open is known, in key order, queueing its tasks.
    void lay_out_ready();
    // The next thing to do, given whether the ledger has room to read the next track's entries (next_read) and
    // how many tasks wait in the normal lane once the tasks taken so far are queued.
    [[nodiscard]] decision next(bool room_to_read, std::size_t pieces_queued) const;
    // The tasks decided since the last call, to be queued in this order.
    [[nodiscard]] std::vector<task> take_tasks();
    // The tracks whose entries are needed no more since the last call; no task of them is queued or runs.
    [[nodiscard]] std::vector<std::size_t> take_releases();
    // The joints whose tails are needed no more since the last call: each is compared, or let go, at once, so
    // that the tails held are those of joints whose later side is still being written.
    [[nodiscard]] std::vector<joint_step> take_joints();

    [[nodiscard]] const planned_track& track(std::size_t index) const { return tracks_[index]; }
    // Where the next track committed lies: the end of every committed track.
    [[nodiscard]] std::uint64_t committed_end() const noexcept { return committed_end_; }
    [[nodiscard]] std::size_t next_commit() const noexcept { return next_commit_; }
    // The track read next, when the plan decides to read.
    [[nodiscard]] std::size_t next_read() const noexcept { return next_read_; }
    // Whether every track is laid out; then the layout's end is the PCM of every track that opened.
    [[nodiscard]] bool all_laid_out() const noexcept { return next_layout_ == tracks_.size(); }
    // The tracks laid out so far: the first this many in key order.
    [[nodiscard]] std::size_t laid_out() const noexcept { return next_layout_; }
    [[nodiscard]] std::uint64_t layout_end() const noexcept { return schedule_.layout_end(); }
    // Whether the track is written alone at its true place, with nothing written past it: a write of it that
    // finds no room then counts.
    [[nodiscard]] bool written_alone(std::size_t index) const noexcept { return index >= alone_from_ && !cut_due_; }
    // The first track decoded alone since a write found the disk full; SIZE_MAX while none did.
    [[nodiscard]] std::size_t alone_from() const noexcept { return alone_from_; }
    // From which track on the decodes and writes queued now count for nothing (until the cut): SIZE_MAX for none.
    [[nodiscard]] std::size_t void_from() const noexcept { return cut_due_ ? alone_from_ : SIZE_MAX; }

private:
    void lay_out(std::size_t index);
    void decide(std::size_t index, const decode_facts& facts);
    void queue_whole(std::size_t index, std::uint64_t offset, bool urgent);
    void short_of_space(std::size_t index);
    void defer(std::size_t index);
    void queue_pieces(std::size_t index);
    void hand_out_joints(std::size_t index, std::size_t piece);
    void worsen(std::size_t index, split_fate fate);
    void settle_split(std::size_t index);

    std::vector<planned_track> tracks_;
    piece_schedule schedule_;
    std::size_t workers_;
    std::int64_t piece_frames_;
    std::uint64_t end_limit_;
    bool balanced_;
    // The frames and count of the tracks laid out so far that opened, for the mean that later tracks are judged by.
    std::int64_t opened_frames_ = 0;
    std::size_t opened_tracks_ = 0;
    std::vector<task> tasks_;
    std::vector<std::size_t> releases_;
    std::vector<joint_step> joints_;
    std::size_t next_read_ = 0;
    std::size_t next_layout_ = 0;
    std::size_t next_commit_ = 0;
    bool read_again_ = false;
    bool stopped_ = false;
    std::uint64_t committed_end_ = 0;
    // A full disk: from alone_from_ on, tracks are decoded one at a time, whole, at their true place, once
    // music.dat is cut to the committed end (cut_due_) and no write of another task is on its way.
    std::size_t alone_from_ = SIZE_MAX;
    bool cut_due_ = false;
    std::size_t writes_in_flight_ = 0;  // piece and whole tasks queued or running
};

}  // namespace kelvane
