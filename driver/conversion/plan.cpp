// plan: the rules of the run's order, applied to events one at a time.
#include "driver/conversion/plan.h"

#include <algorithm>

#include "driver/outputs/output_writer.h"

namespace kelvane {
namespace {

// Whether a split track's pieces may still make it: its fate stands and no full disk voided its tasks.
bool split_stands(const planned_track& t) noexcept
{
    return t.split.fate == split_fate::stands && !t.voided;
}

}  // namespace

plan::plan(std::size_t tracks, std::size_t workers, std::int64_t piece_frames, std::uint64_t end_limit, bool balanced)
    : tracks_(tracks), schedule_(workers), workers_(workers < 1 ? 1 : workers), piece_frames_(piece_frames),
      end_limit_(end_limit), balanced_(balanced)
{
}

bool plan::read(std::size_t index, bool refused, bool readable)
{
    planned_track& t = tracks_[index];
    const bool alone = next_commit_ == next_read_;
    if (refused && !alone && !read_again_) {
        read_again_ = true;
        return false;
    }
    read_again_ = false;
    if (readable) {
        t.stage = track_stage::opening;
        tasks_.push_back({index, task_kind::open, 0, 0, true});
    } else {
        t.open = open_state::unreadable;
        t.stage = track_stage::opened;
    }
    ++next_read_;
    return true;
}

void plan::opened(std::size_t index, bool opened, std::uint32_t pcm_length, std::int64_t frames, bool scan_clean)
{
    planned_track& t = tracks_[index];
    t.open = opened ? open_state::opened : open_state::not_opened;
    t.pcm_length = pcm_length;
    t.frames = frames;
    t.scan_clean = scan_clean;
    t.stage = track_stage::opened;
}

void plan::queue_whole(std::size_t index, std::uint64_t offset, bool urgent)
{
    planned_track& t = tracks_[index];
    t.stage = track_stage::decoding;
    t.decode = {};
    t.tasks_in_flight = 1;
    ++writes_in_flight_;
    tasks_.push_back({index, task_kind::whole, 0, offset, urgent});
}

// A track that waits for its turn to be written alone: its decode so far counts for nothing.
void plan::defer(std::size_t index)
{
    planned_track& t = tracks_[index];
    t.stage = track_stage::deferred;
    t.voided = false;
    t.decode = {};
}

// A write found no room. Tasks of later tracks, written ahead at their places, hold room that the tracks
// before them would take, and which of them got there first depends on the workers: from the failing track on,
// every track is written alone at its true place once the room held past it is given back, so that only a
// write with nothing past it counts, and the files are those of one worker.
void plan::short_of_space(std::size_t index)
{
    if (index >= alone_from_) {
        return;
    }
    alone_from_ = index;
    cut_due_ = true;
    for (std::size_t later = std::max(index, next_commit_); later < next_layout_; ++later) {
        planned_track& t = tracks_[later];
        switch (t.stage) {
        case track_stage::decoding:
        case track_stage::checking: t.voided = true; break;
        case track_stage::decoded:
            if (t.open == open_state::opened) {
                defer(later);
            }
            break;
        default: break;
        }
    }
}

void plan::lay_out(std::size_t index)
{
    planned_track& t = tracks_[index];
    const bool opened = t.open == open_state::opened;
    t.predicted_offset = schedule_.place(opened, t.pcm_length);
    if (!opened) {
        t.stage = track_stage::decoded;
        t.released = true;
        releases_.push_back(index);
        return;
    }
    opened_frames_ += t.frames;
    ++opened_tracks_;
    if (index >= alone_from_) {
        defer(index);
        return;
    }
    if (t.pcm_length > end_limit_ - std::min(end_limit_, t.predicted_offset)) {
        // It would end past what the index can hold were every track before it to convert: it is decoded only if
        // its true place, known at its commit, lets it end within (then whole, there, from the entry it keeps).
        t.stage = track_stage::decoded;
        return;
    }
    // A track no longer than the piece length asked for is never cut (its open does not scan it for a cut).
    const std::int64_t piece_frames =
        balanced_ && t.frames > piece_frames_
            ? balanced_piece_frames(t.frames, tracks_.size() - index - 1,
                                    opened_frames_ / static_cast<std::int64_t>(opened_tracks_), workers_,
                                    piece_frames_ / balanced_least_share)
            : piece_frames_;
    t.pieces = split_track(t.frames, piece_frames);
    if (t.pieces.size() > 1 && t.scan_clean) {
        t.stage = track_stage::decoding;
        t.tasks_in_flight = t.pieces.size();
        split_progress& split = t.split;
        split = {};
        split.piece_written.assign(t.pieces.size(), 0);
        split.joint_handed.assign(t.pieces.size() - 1, 0);
        split.joint_missing.resize(t.pieces.size() - 1);
        for (std::size_t joint = 0; joint + 1 < t.pieces.size(); ++joint) {
            split.joint_missing[joint] = joint_reach(t.pieces, joint, t.frames) - joint;
        }
        queue_pieces(index);
    } else {
        queue_whole(index, t.predicted_offset, false);
    }
}

// A track whose bytes are all written needs its entry no more; one that may be decoded again keeps it.
void plan::decide(std::size_t index, const decode_facts& facts)
{
    planned_track& t = tracks_[index];
    t.decode = facts;
    t.stage = track_stage::decoded;
    if (facts.end == decode_end::filled) {
        t.released = true;
        releases_.push_back(index);
    }
}

// A split track's pieces are queued in order, no more than two per worker past the first one not yet written: the
// tails held wait only for the pieces their frames reach, and the queue never holds a long track's every piece.
// Once the split cannot stand, the pieces not yet queued are never decoded.
void plan::queue_pieces(std::size_t index)
{
    planned_track& t = tracks_[index];
    split_progress& split = t.split;
    if (!split_stands(t)) {
        t.tasks_in_flight -= t.pieces.size() - split.pieces_queued;
        split.pieces_queued = t.pieces.size();
        return;
    }
    while (split.pieces_queued < t.pieces.size() && split.pieces_queued < split.first_unwritten + 2 * workers_) {
        ++writes_in_flight_;
        tasks_.push_back({index, task_kind::piece, split.pieces_queued++, 0, false});
    }
}

// A piece written counts for the joints whose tails reach it; a joint is compared as soon as the piece before it
// and every piece its tail reaches are written. Once a split cannot stand, its tails are let go as they come.
void plan::hand_out_joints(std::size_t index, std::size_t piece)
{
    planned_track& t = tracks_[index];
    split_progress& split = t.split;
    const bool stands = split_stands(t);
    const auto hand_out = [&](std::size_t joint) {
        if (split.joint_handed[joint] != 0 || split.piece_written[joint] == 0) {
            return;
        }
        if (!stands) {
            split.joint_handed[joint] = 1;
            joints_.push_back({index, joint, false});
        } else if (split.joint_missing[joint] == 0) {
            split.joint_handed[joint] = 1;
            ++split.compares_out;
            joints_.push_back({index, joint, true});
        }
    };
    if (split.piece_written[piece] != 0) {
        // The joints before it whose tails reach it: their reach grows with the joint, so the walk stops at the
        // first that falls short.
        for (std::size_t joint = piece; joint-- > 0;) {
            if (joint_reach(t.pieces, joint, t.frames) < piece) {
                break;
            }
            --split.joint_missing[joint];
            hand_out(joint);
        }
    }
    if (piece + 1 < t.pieces.size()) {
        hand_out(piece);
    }
    if (!stands) {
        for (std::size_t joint = 0; joint + 1 < t.pieces.size(); ++joint) {
            hand_out(joint);
        }
    }
}

// A split's fate only worsens: what a later piece or compare would make of it counts no more once it is worse.
void plan::worsen(std::size_t index, split_fate fate)
{
    split_fate& now = tracks_[index].split.fate;
    now = std::max(now, fate);
}

// The last piece and the last compare decide a split track: it stands only when every piece filled its length
// from where it was asked to start and every joint agrees; a piece without storage leaves the track out;
// anything else sends the whole track to one worker, and only that decode counts. Voided, it waits to be
// decoded alone.
void plan::settle_split(std::size_t index)
{
    planned_track& t = tracks_[index];
    if (t.tasks_in_flight != 0 || t.split.compares_out != 0) {
        return;
    }
    if (t.voided) {
        defer(index);
        return;
    }
    switch (t.split.fate) {
    case split_fate::stands:
        decide(index, {decode_end::filled, track_fault::damaged_stream, t.predicted_offset, 0});
        return;
    case split_fate::goes_whole: queue_whole(index, t.predicted_offset, true); return;
    case split_fate::no_memory:
        decide(index, {decode_end::no_memory, track_fault::no_memory, t.predicted_offset, 0});
        return;
    }
}

void plan::piece_done(std::size_t index, std::size_t piece, piece_result::kind what, int write_error)
{
    planned_track& t = tracks_[index];
    split_progress& split = t.split;
    switch (what) {
    case piece_result::kind::filled: split.piece_written[piece] = 1; break;
    case piece_result::kind::failed: worsen(index, split_fate::goes_whole); break;
    case piece_result::kind::no_memory: worsen(index, split_fate::no_memory); break;
    case piece_result::kind::write_failed:
        // The whole decode's own write decides; one that found no room sends every later track to be written
        // alone.
        worsen(index, split_fate::goes_whole);
        if (is_space_error(write_error)) {
            short_of_space(index);
        }
        break;
    }
    --writes_in_flight_;
    --t.tasks_in_flight;
    while (split.first_unwritten < t.pieces.size() && split.piece_written[split.first_unwritten] != 0) {
        ++split.first_unwritten;
    }
    hand_out_joints(index, piece);
    queue_pieces(index);
    if (t.tasks_in_flight == 0 && split.compares_out != 0) {
        t.stage = track_stage::checking;
    }
    settle_split(index);
}

void plan::whole_done(std::size_t index, const decode_facts& facts)
{
    planned_track& t = tracks_[index];
    --t.tasks_in_flight;
    --writes_in_flight_;
    if (facts.end == decode_end::write_failed && is_space_error(facts.write_error)) {
        short_of_space(index);
    }
    if (t.voided) {
        defer(index);
        return;
    }
    decide(index, facts);
}

void plan::joint_compared(std::size_t index, std::size_t /*joint*/, bool agree)
{
    planned_track& t = tracks_[index];
    split_progress& split = t.split;
    --split.compares_out;
    if (!agree && split.fate == split_fate::stands) {
        worsen(index, split_fate::goes_whole);
        // The track goes whole: the tails still held are let go, and the rest as their pieces come in.
        for (std::size_t joint = 0; joint + 1 < t.pieces.size(); ++joint) {
            if (split.joint_handed[joint] == 0 && split.piece_written[joint] != 0) {
                split.joint_handed[joint] = 1;
                joints_.push_back({index, joint, false});
            }
        }
        queue_pieces(index);
    }
    settle_split(index);
}

void plan::committed(std::size_t index, commit_verdict verdict)
{
    planned_track& t = tracks_[index];
    switch (verdict) {
    case commit_verdict::redo:
        // Written at a place that tracks before it did not take, the write may fail where its true place would
        // not: it is decoded again there, and only that write counts.
        queue_whole(index, committed_end_, true);
        return;
    case commit_verdict::short_of_space:
        short_of_space(index);
        defer(index);
        return;
    case commit_verdict::written: committed_end_ += t.pcm_length; break;
    case commit_verdict::left_out: break;
    case commit_verdict::stop: stopped_ = true; break;
    }
    t.stage = track_stage::finished;
    t.released = true;
    releases_.push_back(index);
    ++next_commit_;
}

void plan::cut_done()
{
    cut_due_ = false;
}

void plan::decode_alone(std::size_t index, bool readable)
{
    planned_track& t = tracks_[index];
    t.released = false;
    if (!readable) {
        decide(index, {decode_end::failed, track_fault::archive_read, committed_end_, 0});
        return;
    }
    queue_whole(index, committed_end_, true);
}

void plan::lay_out_ready()
{
    while (next_layout_ < next_read_ && tracks_[next_layout_].stage == track_stage::opened) {
        lay_out(next_layout_++);
    }
}

decision plan::next(bool room_to_read, std::size_t pieces_queued) const
{
    if (stopped_ || next_commit_ == tracks_.size()) {
        return {decision::kind::finish};
    }
    // A track is committed, and so perhaps decoded again, only once no task of it is queued or runs: its facts
    // then have one writer, the commit.
    if (tracks_[next_commit_].stage == track_stage::decoded && tracks_[next_commit_].tasks_in_flight == 0) {
        return {decision::kind::commit, next_commit_};
    }
    // Written alone: once no other write is on its way, and the room past the committed end is given back.
    if (tracks_[next_commit_].stage == track_stage::deferred && writes_in_flight_ == 0) {
        return {cut_due_ ? decision::kind::cut : decision::kind::alone, next_commit_};
    }
    const bool may_read =
        next_read_ < tracks_.size() &&
        (read_again_ ? next_commit_ == next_read_
                     : room_to_read && schedule_.wants_reading(next_read_ - next_layout_, pieces_queued));
    if (may_read) {
        return {decision::kind::read, next_read_};
    }
    return {decision::kind::wait};
}

std::vector<task> plan::take_tasks()
{
    std::vector<task> taken;
    taken.swap(tasks_);
    return taken;
}

std::vector<joint_step> plan::take_joints()
{
    std::vector<joint_step> taken;
    taken.swap(joints_);
    return taken;
}

std::vector<std::size_t> plan::take_releases()
{
    std::vector<std::size_t> taken;
    taken.swap(releases_);
    return taken;
}

}  // namespace kelvane
