// The plan fed event sequences, its decisions checked one by one: a long track split into pieces before a short
// one, a refused entry while others are on their way, a redo after a wrong prediction, failed pieces and writes,
// and the read-ahead at every worker count. No threads: each sequence runs in microseconds.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <vector>

#include "driver/conversion/memory_ledger.h"
#include "driver/conversion/plan.h"

namespace kelvane {
namespace {

using kind = decision::kind;

// A plan and the wiring's part: lay out, take the tasks and releases, ask the next decision.
struct plan_driver {
    plan_driver(std::size_t tracks, std::size_t workers, std::int64_t piece_frames,
                std::uint64_t end_limit = UINT64_MAX, bool balanced = false)
        : p(tracks, workers, piece_frames, end_limit, balanced)
    {
    }

    decision next(bool within_budget = true, std::size_t pieces_queued = 0)
    {
        p.lay_out_ready();
        for (const task& t : p.take_tasks()) {
            tasks.push_back(t);
        }
        for (const std::size_t track : p.take_releases()) {
            releases.push_back(track);
        }
        for (const joint_step& j : p.take_joints()) {
            joints.push_back(j);
        }
        return p.next(within_budget, pieces_queued);
    }
    std::vector<task> taken()
    {
        std::vector<task> out;
        out.swap(tasks);
        return out;
    }

    plan p;
    std::vector<task> tasks;
    std::vector<std::size_t> releases;
    std::vector<joint_step> joints;
};

decode_facts filled_at(std::uint64_t offset) { return {decode_end::filled, track_fault::damaged_stream, offset, 0}; }

TEST(plan_test, a_long_track_first_is_split_into_pieces_and_both_commit_in_key_order)
{
    plan_driver d(2, 2, 100);
    EXPECT_EQ(d.next(), (decision{kind::read, 0}));
    EXPECT_TRUE(d.p.read(0, false, true));
    EXPECT_EQ(d.next(), (decision{kind::read, 1})) << "one open pending, two workers";
    EXPECT_TRUE(d.p.read(1, false, true));
    EXPECT_EQ(d.next(), (decision{kind::wait}));
    EXPECT_EQ(d.taken(), (std::vector<task>{{0, task_kind::open, 0, 0, true}, {1, task_kind::open, 0, 0, true}}));

    // The short track's open comes first; it waits for the long one's layout, which decides its place.
    d.p.opened(1, true, 200, 50, false);
    EXPECT_EQ(d.next(), (decision{kind::wait}));
    EXPECT_TRUE(d.taken().empty());
    d.p.opened(0, true, 1400, 350, true);
    EXPECT_EQ(d.next(), (decision{kind::wait}));
    EXPECT_EQ(d.taken(), (std::vector<task>{{0, task_kind::piece, 0, 0, false},
                                            {0, task_kind::piece, 1, 0, false},
                                            {0, task_kind::piece, 2, 0, false},
                                            {0, task_kind::piece, 3, 0, false},
                                            {1, task_kind::whole, 0, 1400, false}}));
    EXPECT_EQ(d.p.track(0).pieces.size(), 4u);
    EXPECT_EQ(d.p.track(1).predicted_offset, 1400u);

    d.p.whole_done(1, filled_at(1400));
    EXPECT_EQ(d.next(), (decision{kind::wait})) << "the second track waits for the first";
    EXPECT_EQ(d.releases, (std::vector<std::size_t>{1})) << "a filled track needs its entry no more";
    // Each joint's tail reaches the track's end: a joint is compared once the piece before it and every later
    // piece are written.
    for (const std::size_t piece : {3u, 1u, 0u}) {
        d.p.piece_done(0, piece, piece_result::kind::filled, 0);
        EXPECT_EQ(d.next(), (decision{kind::wait})) << "piece " << piece;
        EXPECT_TRUE(d.joints.empty()) << "piece " << piece;
    }
    d.p.piece_done(0, 2, piece_result::kind::filled, 0);
    EXPECT_EQ(d.next(), (decision{kind::wait})) << "its compares are on their way";
    EXPECT_EQ(d.joints, (std::vector<joint_step>{{0, 1, true}, {0, 0, true}, {0, 2, true}}));
    for (const joint_step& j : d.joints) {
        d.p.joint_compared(0, j.joint, true);
    }
    EXPECT_EQ(d.next(), (decision{kind::commit, 0}));
    d.p.committed(0, commit_verdict::written);
    EXPECT_EQ(d.p.committed_end(), 1400u);
    EXPECT_EQ(d.next(), (decision{kind::commit, 1}));
    d.p.committed(1, commit_verdict::written);
    EXPECT_EQ(d.next(), (decision{kind::finish}));
    EXPECT_EQ(d.p.committed_end(), 1600u);
    EXPECT_TRUE(d.taken().empty()) << "nothing was decoded twice";
}

// Balanced, the first tracks of a run go whole while the work after them keeps every worker busy, and the last is
// cut into its workers' shares; the mean of the tracks opened so far stands for the tracks not yet opened.
TEST(plan_test, balanced_pieces_leave_early_tracks_whole_and_cut_the_last)
{
    plan_driver d(3, 2, 100, UINT64_MAX, true);
    for (std::size_t track = 0; track < 3; ++track) {
        ASSERT_EQ(d.next(), (decision{kind::read, track}));
        ASSERT_TRUE(d.p.read(track, false, true));
        d.p.opened(track, true, 1600, 400, true);
    }
    EXPECT_EQ(d.next(), (decision{kind::wait}));
    const std::vector<task> tasks = d.taken();
    std::vector<task> laid_out;
    for (const task& t : tasks) {
        if (t.kind != task_kind::open) {
            laid_out.push_back(t);
        }
    }
    // 1200 frames from the first on: 600 a worker, whole; 800 from the second on: 400, whole; the last 400: 200,
    // two pieces of 200.
    EXPECT_EQ(laid_out, (std::vector<task>{{0, task_kind::whole, 0, 0, false},
                                           {1, task_kind::whole, 0, 1600, false},
                                           {2, task_kind::piece, 0, 0, false},
                                           {2, task_kind::piece, 1, 0, false}}));
    EXPECT_EQ(d.p.track(2).pieces, (std::vector<piece_span>{{0, 200}, {200, 400}}));

    // The last pieces may be as short as a quarter of the piece length; a track no longer than it stays whole.
    plan_driver last(2, 8, 100, UINT64_MAX, true);
    for (std::size_t track = 0; track < 2; ++track) {
        ASSERT_EQ(last.next(), (decision{kind::read, track}));
        ASSERT_TRUE(last.p.read(track, false, true));
    }
    last.p.opened(0, true, 360, 90, true);
    last.p.opened(1, true, 1600, 400, true);
    EXPECT_EQ(last.next(), (decision{kind::wait}));
    EXPECT_EQ(last.p.track(0).pieces.size(), 1u) << "no longer than the piece length: whole";
    EXPECT_EQ(last.p.track(1).pieces.size(), 8u) << "400 frames among 8 workers: 50 each";
    EXPECT_EQ(last.p.track(1).pieces.front(), (piece_span{0, 50}));
}

TEST(plan_test, a_refused_entry_while_others_are_on_their_way_is_read_again_alone)
{
    plan_driver d(3, 4, 1000);
    EXPECT_EQ(d.next(), (decision{kind::read, 0}));
    EXPECT_TRUE(d.p.read(0, false, true));
    EXPECT_EQ(d.next(), (decision{kind::read, 1}));
    EXPECT_FALSE(d.p.read(1, true, false)) << "refused while track 0 is on its way: it does not count";
    EXPECT_EQ(d.next(), (decision{kind::wait})) << "no read past it, and it waits for the commits before it";
    d.p.opened(0, true, 40, 10, false);
    EXPECT_EQ(d.next(), (decision{kind::wait}));
    d.p.whole_done(0, filled_at(0));
    EXPECT_EQ(d.next(), (decision{kind::commit, 0}));
    d.p.committed(0, commit_verdict::written);
    EXPECT_EQ(d.next(), (decision{kind::read, 1})) << "alone now";
    EXPECT_TRUE(d.p.read(1, true, false)) << "a refusal alone stands";
    EXPECT_EQ(d.next(), (decision{kind::commit, 1})) << "laid out at once, with nothing to decode";
    EXPECT_EQ(d.p.track(1).predicted_offset, 40u);
    d.p.committed(1, commit_verdict::left_out);
    EXPECT_EQ(d.next(), (decision{kind::read, 2}));
    EXPECT_EQ(d.releases, (std::vector<std::size_t>{0, 0, 1, 1}))
        << "released when filled, and again (a no-op) at each commit";
}

// The first track claims more than it decodes: the second is placed past its true place; its write there fails
// (a file-size limit), so it is decoded again at its true place once every task of it has ended.
TEST(plan_test, a_redo_after_a_wrong_prediction_waits_for_the_tasks_of_the_track)
{
    plan_driver d(2, 2, 100);
    ASSERT_EQ(d.next(), (decision{kind::read, 0}));
    ASSERT_TRUE(d.p.read(0, false, true));
    ASSERT_EQ(d.next(), (decision{kind::read, 1}));
    ASSERT_TRUE(d.p.read(1, false, true));
    d.p.opened(0, true, 4000, 1000, false);
    d.p.opened(1, true, 800, 200, true);
    ASSERT_EQ(d.next(), (decision{kind::wait}));
    (void)d.taken();
    EXPECT_EQ(d.p.track(1).predicted_offset, 4000u);
    d.p.whole_done(0, {decode_end::failed, track_fault::damaged_stream, 0, 0});
    // One piece's write fails; the other is still on its way: nothing about the track is decided yet.
    d.p.piece_done(1, 0, piece_result::kind::write_failed, EIO);
    EXPECT_EQ(d.next(), (decision{kind::commit, 0}));
    d.p.committed(0, commit_verdict::left_out);
    EXPECT_EQ(d.next(), (decision{kind::wait})) << "track 1 still has a task on its way";
    EXPECT_EQ(d.p.track(1).tasks_in_flight, 1u);
    d.p.piece_done(1, 1, piece_result::kind::filled, 0);
    // The failed write sends the track to one worker, at its predicted place, before any later piece.
    EXPECT_EQ(d.next(), (decision{kind::wait}));
    EXPECT_EQ(d.taken(), (std::vector<task>{{1, task_kind::whole, 0, 4000, true}}));
    d.p.whole_done(1, {decode_end::write_failed, track_fault::write_failed, 4000, EIO});
    EXPECT_EQ(d.next(), (decision{kind::commit, 1}));
    // The commit finds it away from its true place: a redo there.
    d.p.committed(1, commit_verdict::redo);
    EXPECT_EQ(d.p.track(1).stage, track_stage::decoding);
    EXPECT_EQ(d.p.track(1).decode.end, decode_end::pending);
    EXPECT_EQ(d.next(), (decision{kind::wait}));
    EXPECT_EQ(d.taken(), (std::vector<task>{{1, task_kind::whole, 0, 0, true}}));
    d.p.whole_done(1, filled_at(0));
    EXPECT_EQ(d.next(), (decision{kind::commit, 1}));
    d.p.committed(1, commit_verdict::written);
    EXPECT_EQ(d.next(), (decision{kind::finish}));
    EXPECT_EQ(d.p.committed_end(), 800u);
}

// Pieces as long as a joint's frames: each tail reaches the next piece alone, so each joint is compared as soon
// as its two sides are written, whatever the order; once a piece fails, every tail is let go as it comes.
TEST(plan_test, each_joint_is_compared_as_soon_as_both_of_its_sides_are_written)
{
    using piece = piece_result::kind;
    const auto laid_out = [](plan_driver& d) {
        ASSERT_EQ(d.next(), (decision{kind::read, 0}));
        ASSERT_TRUE(d.p.read(0, false, true));
        d.p.opened(0, true, 160000, 40000, true);
        ASSERT_EQ(d.next(), (decision{kind::wait}));
        ASSERT_EQ(d.p.track(0).pieces.size(), 5u);
        (void)d.taken();
    };
    {
        plan_driver d(1, 4, joint_frames);
        laid_out(d);
        const struct {
            std::size_t piece;
            std::vector<joint_step> joints;
        } steps[] = {
            {0, {}},
            {1, {{0, 0, true}}},
            {3, {}},
            {4, {{0, 3, true}}},
            {2, {{0, 1, true}, {0, 2, true}}},
        };
        for (const auto& step : steps) {
            d.p.piece_done(0, step.piece, piece::filled, 0);
            (void)d.next();
            EXPECT_EQ(d.joints, step.joints) << "piece " << step.piece;
            for (const joint_step& j : d.joints) {
                d.p.joint_compared(0, j.joint, true);
            }
            d.joints.clear();
        }
        EXPECT_EQ(d.next(), (decision{kind::commit, 0}));
        EXPECT_EQ(d.p.track(0).decode.end, decode_end::filled);
    }
    {
        plan_driver d(1, 4, joint_frames);
        laid_out(d);
        d.p.piece_done(0, 0, piece::filled, 0);
        (void)d.next();
        EXPECT_TRUE(d.joints.empty());
        d.p.piece_done(0, 2, piece::failed, 0);
        (void)d.next();
        EXPECT_EQ(d.joints, (std::vector<joint_step>{{0, 0, false}})) << "the track goes whole: its tail goes";
        d.joints.clear();
        for (const std::size_t n : {1u, 3u, 4u}) {
            d.p.piece_done(0, n, piece::filled, 0);
        }
        (void)d.next();
        EXPECT_EQ(d.joints, (std::vector<joint_step>{{0, 1, false}, {0, 3, false}}));
        EXPECT_EQ(d.taken(), (std::vector<task>{{0, task_kind::whole, 0, 0, true}}));
    }
}

TEST(plan_test, pieces_that_fail_or_disagree_go_whole_and_a_piece_without_storage_decides_the_track)
{
    struct row {
        const char* name;
        std::vector<piece_result::kind> pieces;
        bool joints_agree;
        decision after_pieces;
        bool redo;
        decode_end end;  // redo: after the whole decode filled it
    };
    using piece = piece_result::kind;
    const row rows[] = {
        {"every piece filled, joints agree", {piece::filled, piece::filled}, true, {kind::wait}, false,
         decode_end::filled},
        {"every piece filled, a joint disagrees", {piece::filled, piece::filled}, false, {kind::wait}, true,
         decode_end::filled},
        {"a piece failed", {piece::filled, piece::failed}, true, {kind::wait}, true, decode_end::filled},
        {"a piece's write failed", {piece::write_failed, piece::filled}, true, {kind::wait}, true,
         decode_end::filled},
        {"a piece without storage", {piece::failed, piece::no_memory}, true, {kind::commit, 0}, false,
         decode_end::no_memory},
        {"a piece without storage before one that fails", {piece::no_memory, piece::failed}, true, {kind::commit, 0},
         false, decode_end::no_memory},
    };
    for (const row& r : rows) {
        plan_driver d(1, 1, 100);
        ASSERT_EQ(d.next(), (decision{kind::read, 0}));
        ASSERT_TRUE(d.p.read(0, false, true));
        d.p.opened(0, true, 800, 200, true);
        ASSERT_EQ(d.next(), (decision{kind::wait})) << r.name;
        (void)d.taken();
        for (std::size_t n = 0; n < r.pieces.size(); ++n) {
            d.p.piece_done(0, n, r.pieces[n], 0);
        }
        const decision after = d.next();
        EXPECT_EQ(after, r.after_pieces) << r.name;
        for (const joint_step& j : d.joints) {
            if (j.compare) {
                d.p.joint_compared(0, j.joint, r.joints_agree);
            }
        }
        (void)d.next();
        if (r.redo) {
            EXPECT_EQ(d.taken(), (std::vector<task>{{0, task_kind::whole, 0, 0, true}})) << r.name;
            d.p.whole_done(0, filled_at(0));
        }
        EXPECT_EQ(d.next(), (decision{kind::commit, 0})) << r.name;
        EXPECT_EQ(d.p.track(0).decode.end, r.end) << r.name;
    }
}

TEST(plan_test, a_stop_at_a_commit_finishes_the_run)
{
    plan_driver d(3, 1, 100);
    ASSERT_EQ(d.next(), (decision{kind::read, 0}));
    ASSERT_TRUE(d.p.read(0, false, true));
    d.p.opened(0, true, 40, 10, false);
    (void)d.next();
    d.p.whole_done(0, {decode_end::write_failed, track_fault::write_failed, 0, EIO});
    EXPECT_EQ(d.next(), (decision{kind::commit, 0}));
    d.p.committed(0, commit_verdict::stop);
    EXPECT_EQ(d.next(), (decision{kind::finish}));
    EXPECT_EQ(d.p.committed_end(), 0u);
}

// A write that finds no room, on a track ahead of the commit: no later track's decode counts any more; once the
// tracks before it are committed and every write on its way is done, music.dat is cut to the committed end and
// each track from it on is decoded whole at its true place, alone. A failure then counts.
TEST(plan_test, a_full_disk_writes_every_track_from_the_failing_one_on_alone)
{
    std::vector<int> errors{ENOSPC, EFBIG};
#ifdef EDQUOT
    errors.push_back(EDQUOT);
#endif
    for (const int error : errors) {
        plan_driver d(4, 4, 100);
        for (std::size_t track = 0; track < 4; ++track) {
            ASSERT_EQ(d.next(), (decision{kind::read, track}));
            ASSERT_TRUE(d.p.read(track, false, true));
        }
        for (std::size_t track = 0; track < 4; ++track) {
            d.p.opened(track, true, 40, 10, false);
        }
        ASSERT_EQ(d.next(), (decision{kind::wait}));
        ASSERT_EQ(d.taken().size(), 8u) << "four opens, four whole decodes";
        // Track 3 was written ahead; track 2 finds no room; track 0 is done, track 1 still on its way.
        d.p.whole_done(3, filled_at(120));
        d.p.whole_done(2, {decode_end::write_failed, track_fault::write_failed, 80, error});
        EXPECT_EQ(d.p.track(2).stage, track_stage::deferred);
        EXPECT_EQ(d.p.track(3).stage, track_stage::deferred) << "written ahead, its bytes will be cut away";
        EXPECT_EQ(d.p.alone_from(), 2u);
        d.p.whole_done(0, filled_at(0));
        ASSERT_EQ(d.next(), (decision{kind::commit, 0}));
        d.p.committed(0, commit_verdict::written);
        EXPECT_EQ(d.next(), (decision{kind::wait})) << "track 1 is still on its way";
        d.p.whole_done(1, filled_at(40));
        ASSERT_EQ(d.next(), (decision{kind::commit, 1}));
        d.p.committed(1, commit_verdict::written);
        EXPECT_FALSE(d.p.written_alone(2)) << "the room past it is not given back yet";
        ASSERT_EQ(d.next(), (decision{kind::cut, 2}));
        d.p.cut_done();
        EXPECT_TRUE(d.p.written_alone(2));
        ASSERT_EQ(d.next(), (decision{kind::alone, 2}));
        d.p.decode_alone(2, true);
        EXPECT_EQ(d.next(), (decision{kind::wait}));
        EXPECT_EQ(d.taken(), (std::vector<task>{{2, task_kind::whole, 0, 80, true}}));
        d.p.whole_done(2, filled_at(80));
        ASSERT_EQ(d.next(), (decision{kind::commit, 2}));
        d.p.committed(2, commit_verdict::written);
        EXPECT_TRUE(d.p.track(3).released) << "its entry was let go once it was written ahead";
        ASSERT_EQ(d.next(), (decision{kind::alone, 3})) << "no second cut: nothing was written past track 2";
        d.p.decode_alone(3, true);
        (void)d.next();
        EXPECT_EQ(d.taken(), (std::vector<task>{{3, task_kind::whole, 0, 120, true}}));
        d.p.whole_done(3, {decode_end::write_failed, track_fault::write_failed, 120, error});
        ASSERT_EQ(d.next(), (decision{kind::commit, 3})) << "written alone, its failure counts";
        d.p.committed(3, commit_verdict::stop);
        EXPECT_EQ(d.next(), (decision{kind::finish}));
        EXPECT_EQ(d.p.committed_end(), 120u);
    }
}

// A track that would end past the end limit were every track before it to convert is not decoded: at its commit
// its true place decides, and where it fits there it is decoded then, whole, at that place.
TEST(plan_test, a_track_that_cannot_be_listed_is_not_decoded)
{
    plan_driver d(3, 4, 100, 100);
    for (std::size_t track = 0; track < 3; ++track) {
        ASSERT_EQ(d.next(), (decision{kind::read, track}));
        ASSERT_TRUE(d.p.read(track, false, true));
    }
    d.p.opened(0, true, 60, 15, false);
    d.p.opened(1, true, 60, 15, false);
    d.p.opened(2, true, 40, 10, false);
    ASSERT_EQ(d.next(), (decision{kind::wait}));
    EXPECT_EQ(d.taken(), (std::vector<task>{{0, task_kind::open, 0, 0, true},
                                            {1, task_kind::open, 0, 0, true},
                                            {2, task_kind::open, 0, 0, true},
                                            {0, task_kind::whole, 0, 0, false}}))
        << "tracks 1 and 2 would end at 120 and 160, past 100";
    d.p.whole_done(0, {decode_end::failed, track_fault::damaged_stream, 0, 0});
    ASSERT_EQ(d.next(), (decision{kind::commit, 0}));
    d.p.committed(0, commit_verdict::left_out);
    ASSERT_EQ(d.next(), (decision{kind::commit, 1})) << "judged at its true place, 0, before any decode";
    EXPECT_EQ(d.p.track(1).decode.end, decode_end::pending);
    d.p.decode_alone(1, true);
    ASSERT_EQ(d.next(), (decision{kind::wait}));
    EXPECT_EQ(d.taken(), (std::vector<task>{{1, task_kind::whole, 0, 0, true}}));
    d.p.whole_done(1, filled_at(0));
    ASSERT_EQ(d.next(), (decision{kind::commit, 1}));
    d.p.committed(1, commit_verdict::written);
    ASSERT_EQ(d.next(), (decision{kind::commit, 2})) << "at 60 it would end at 100: the limit decides at its commit";
    EXPECT_TRUE(d.taken().empty()) << "never decoded ahead";
}

// A move or an index line at the commit that finds no room sends the track, and every later one, to be written
// alone.
TEST(plan_test, a_commit_short_of_space_is_written_again_alone)
{
    plan_driver d(2, 2, 100);
    for (std::size_t track = 0; track < 2; ++track) {
        ASSERT_EQ(d.next(), (decision{kind::read, track}));
        ASSERT_TRUE(d.p.read(track, false, true));
        d.p.opened(track, true, 40, 10, false);
    }
    (void)d.next();
    (void)d.taken();
    d.p.whole_done(0, filled_at(0));
    d.p.whole_done(1, filled_at(40));
    ASSERT_EQ(d.next(), (decision{kind::commit, 0}));
    d.p.committed(0, commit_verdict::short_of_space);
    EXPECT_EQ(d.p.track(1).stage, track_stage::deferred);
    ASSERT_EQ(d.next(), (decision{kind::cut, 0}));
    d.p.cut_done();
    ASSERT_EQ(d.next(), (decision{kind::alone, 0}));
}

// The read runs ahead while fewer opens wait than there are workers and fewer pieces wait than there are
// workers, and a ledger past its budget holds it; the commits come out the same at every worker count.
TEST(plan_test, reading_ahead_follows_the_worker_count_and_the_budget)
{
    for (std::size_t workers = 1; workers <= 8; ++workers) {
        plan_driver d(10, workers, 100);
        std::size_t reads = 0;
        for (decision next = d.next(); next.what == kind::read; next = d.next()) {
            EXPECT_EQ(next.track, reads);
            ASSERT_TRUE(d.p.read(next.track, false, true));
            ++reads;
        }
        EXPECT_EQ(reads, workers) << workers << " workers";
        EXPECT_EQ(d.next(false), (decision{kind::wait})) << "past the budget";
        EXPECT_EQ(d.next(true, workers), (decision{kind::wait})) << "pieces enough queued";
        std::uint64_t end = 0;
        for (std::size_t track = 0; track < 10; ++track) {
            if (track >= reads) {
                ASSERT_EQ(d.next(), (decision{kind::read, track})) << workers;
                ASSERT_TRUE(d.p.read(track, false, true));
                ++reads;
            }
            d.p.opened(track, true, 40, 10, false);
            (void)d.next();
            d.p.whole_done(track, filled_at(end));
            ASSERT_EQ(d.next(), (decision{kind::commit, track})) << workers;
            d.p.committed(track, commit_verdict::written);
            end += 40;
            EXPECT_EQ(d.p.committed_end(), end);
        }
        EXPECT_EQ(d.next(), (decision{kind::finish}));
    }
}

// Entries of 40 MiB under a budget of 64 MiB, with workers enough to want them all: the next entry is read only
// where it fits beside what is held, so never two at once, and each once the one before it is given back.
TEST(plan_test, an_entry_is_read_ahead_only_where_it_fits_beside_what_is_held)
{
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    constexpr std::uint64_t entry_bytes = 40 * mib;
    memory_ledger ledger(64 * mib);
    plan_driver d(4, 8, 100);
    std::vector<entry_hold> held(4);
    std::uint64_t most_held = 0;
    std::uint64_t holding = 0;
    std::uint64_t end = 0;
    // The room to read the next entry, taken with its check, and let go when it is not read.
    const auto room = [&] { return static_cast<bool>(ledger.try_hold(entry_bytes)); };
    for (std::size_t track = 0; track < 4; ++track) {
        entry_hold read_room = ledger.try_hold(entry_bytes);
        ASSERT_EQ(d.next(static_cast<bool>(read_room)), (decision{kind::read, track}));
        ASSERT_TRUE(d.p.read(track, false, true));
        held[track] = std::move(read_room);
        holding += entry_bytes;
        most_held = std::max(most_held, holding);
        EXPECT_EQ(d.next(room()), (decision{kind::wait})) << "a second entry would make 80 MiB";
        d.p.opened(track, true, 40, 10, false);
        (void)d.next(room());
        d.p.whole_done(track, filled_at(end));
        ASSERT_EQ(d.next(room()), (decision{kind::commit, track}));
        d.p.committed(track, commit_verdict::written);
        end += 40;
        held[track].give_back();  // released at its commit
        holding -= entry_bytes;
    }
    EXPECT_EQ(d.next(room()), (decision{kind::finish}));
    EXPECT_EQ(ledger.held_bytes(), 0u);
    EXPECT_EQ(most_held, entry_bytes) << "never 80 MiB held";
}

}  // namespace
}  // namespace kelvane
