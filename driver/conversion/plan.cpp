// plan: the rules of the run's order, applied to events one at a time.
#include "driver/conversion/plan.h"

#include <algorithm>

#include "driver/outputs/output_writer.h"

namespace kelvane {

plan::plan(std::size_t tracks, std::size_t workers, std::int64_t piece_frames)
    : tracks_(tracks), schedule_(workers), workers_(workers < 1 ? 1 : workers), piece_frames_(piece_frames)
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
    t.readable = readable;
    if (readable) {
        t.stage = track_stage::opening;
        tasks_.push_back({index, task_kind::open, 0, 0, true});
    } else {
        t.stage = track_stage::opened;
    }
    ++next_read_;
    return true;
}

void plan::opened(std::size_t index, bool opened, std::uint32_t pcm_length, std::int64_t frames, bool scan_clean)
{
    planned_track& t = tracks_[index];
    t.opened = opened;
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
    t.piece_failed = t.piece_no_memory = t.piece_write_failed = t.joint_disagreed = false;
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
    t.piece_failed = t.piece_no_memory = t.piece_write_failed = t.joint_disagreed = false;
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
            if (t.readable && t.opened) {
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
    const bool opened = t.readable && t.opened;
    t.predicted_offset = schedule_.place(opened, t.pcm_length);
    if (!opened) {
        t.stage = track_stage::decoded;
        t.released = true;
        releases_.push_back(index);
        return;
    }
    if (index >= alone_from_) {
        defer(index);
        return;
    }
    t.pieces = cut_track(t.frames, piece_frames_);
    if (t.pieces.size() > 1 && t.scan_clean) {
        t.stage = track_stage::decoding;
        t.tasks_in_flight = t.pieces.size();
        t.piece_written.assign(t.pieces.size(), 0);
        t.joint_handed.assign(t.pieces.size() - 1, 0);
        t.joint_missing.resize(t.pieces.size() - 1);
        for (std::size_t joint = 0; joint + 1 < t.pieces.size(); ++joint) {
            t.joint_missing[joint] = joint_reach(t.pieces, joint, t.frames) - joint;
        }
        t.pieces_queued = t.first_unwritten = 0;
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

// A cut track's pieces are queued in order, no more than two per worker past the first one not yet written: the
// tails held wait only for the pieces their frames reach, and the queue never holds a long track's every piece.
// Once the cut cannot stand, the pieces not yet queued are never decoded.
void plan::queue_pieces(std::size_t index)
{
    planned_track& t = tracks_[index];
    if (t.voided || t.piece_failed || t.piece_no_memory || t.piece_write_failed || t.joint_disagreed) {
        t.tasks_in_flight -= t.pieces.size() - t.pieces_queued;
        t.pieces_queued = t.pieces.size();
        return;
    }
    while (t.pieces_queued < t.pieces.size() && t.pieces_queued < t.first_unwritten + 2 * workers_) {
        ++writes_in_flight_;
        tasks_.push_back({index, task_kind::piece, t.pieces_queued++, 0, false});
    }
}

// A piece written counts for the joints whose tails reach it; a joint is compared as soon as the piece before it
// and every piece its tail reaches are written. Once a track goes whole, its tails are let go as they come.
void plan::hand_out_joints(std::size_t index, std::size_t piece)
{
    planned_track& t = tracks_[index];
    const bool cut_stands =
        !t.voided && !t.piece_failed && !t.piece_no_memory && !t.piece_write_failed && !t.joint_disagreed;
    const auto hand_out = [&](std::size_t joint) {
        if (t.joint_handed[joint] != 0 || t.piece_written[joint] == 0) {
            return;
        }
        if (!cut_stands) {
            t.joint_handed[joint] = 1;
            joints_.push_back({index, joint, false});
        } else if (t.joint_missing[joint] == 0) {
            t.joint_handed[joint] = 1;
            ++t.compares_out;
            joints_.push_back({index, joint, true});
        }
    };
    if (t.piece_written[piece] != 0) {
        // The joints before it whose tails reach it: their reach grows with the joint, so the walk stops at the
        // first that falls short.
        for (std::size_t joint = piece; joint-- > 0;) {
            if (joint_reach(t.pieces, joint, t.frames) < piece) {
                break;
            }
            --t.joint_missing[joint];
            hand_out(joint);
        }
    }
    if (piece + 1 < t.pieces.size()) {
        hand_out(piece);
    }
    if (!cut_stands) {
        for (std::size_t joint = 0; joint + 1 < t.pieces.size(); ++joint) {
            hand_out(joint);
        }
    }
}

// The last piece and the last compare decide a cut track: a cut stands only when every piece filled its length
// from where it was asked to start and every joint agrees; a piece without storage leaves the track out;
// anything else sends the whole track to one worker, and only that decode counts.
void plan::settle_cut(std::size_t index)
{
    planned_track& t = tracks_[index];
    if (t.tasks_in_flight != 0 || t.compares_out != 0) {
        return;
    }
    if (t.voided) {
        defer(index);
        return;
    }
    if (t.piece_no_memory) {
        decide(index, {decode_end::no_memory, track_fault::out_of_memory, t.predicted_offset, 0});
    } else if (!t.piece_failed && !t.piece_write_failed && !t.joint_disagreed) {
        decide(index, {decode_end::filled, track_fault::damaged_stream, t.predicted_offset, 0});
    } else {
        queue_whole(index, t.predicted_offset, true);
    }
}

void plan::piece_done(std::size_t index, std::size_t piece, piece_result::kind what, int write_error)
{
    planned_track& t = tracks_[index];
    switch (what) {
    case piece_result::kind::filled: t.piece_written[piece] = 1; break;
    case piece_result::kind::failed: t.piece_failed = true; break;
    case piece_result::kind::no_memory: t.piece_no_memory = true; break;
    case piece_result::kind::write_failed:
        if (!t.piece_write_failed) {
            t.piece_write_failed = true;
            t.decode.write_error = write_error;
        }
        if (is_space_error(write_error)) {
            short_of_space(index);
        }
        break;
    }
    --writes_in_flight_;
    --t.tasks_in_flight;
    while (t.first_unwritten < t.pieces.size() && t.piece_written[t.first_unwritten] != 0) {
        ++t.first_unwritten;
    }
    hand_out_joints(index, piece);
    queue_pieces(index);
    if (t.tasks_in_flight == 0 && t.compares_out != 0) {
        t.stage = track_stage::checking;
    }
    settle_cut(index);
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
    --t.compares_out;
    if (!agree && !t.joint_disagreed) {
        t.joint_disagreed = true;
        // The track goes whole: the tails still held are let go as their pieces come in.
        for (std::size_t joint = 0; joint + 1 < t.pieces.size(); ++joint) {
            if (t.joint_handed[joint] == 0 && t.piece_written[joint] != 0) {
                t.joint_handed[joint] = 1;
                joints_.push_back({index, joint, false});
            }
        }
        queue_pieces(index);
    }
    settle_cut(index);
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
