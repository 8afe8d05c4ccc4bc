// The split of a track into pieces, the predicted places of tracks, and how far the reading runs ahead.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver/conversion/piece_schedule.h"

namespace kelvane {
namespace {

TEST(piece_schedule_test, tracks_are_split_into_pieces_of_the_size_asked_for_the_last_shorter)
{
    struct row {
        const char* name;
        std::int64_t frames;
        std::int64_t piece_frames;
        std::vector<piece_span> pieces;
    };
    const row rows[] = {
        {"no frames: one empty piece", 0, 100, {{0, 0}}},
        {"shorter than a piece", 99, 100, {{0, 99}}},
        {"exactly one piece", 100, 100, {{0, 100}}},
        {"one frame more", 101, 100, {{0, 100}, {100, 101}}},
        {"whole pieces", 300, 100, {{0, 100}, {100, 200}, {200, 300}}},
        {"a piece of one frame", 3, 1, {{0, 1}, {1, 2}, {2, 3}}},
    };
    for (const row& r : rows) {
        EXPECT_EQ(split_track(r.frames, r.piece_frames), r.pieces) << r.name;
    }
}

// However small the pieces asked for, a track is split into most_pieces at most, and a joint's tail reaches the
// pieces its frames fall in.
TEST(piece_schedule_test, a_track_is_split_into_a_bounded_count_of_pieces_and_each_joint_reaches_its_tail)
{
    const std::int64_t frames = 882000;  // 20 s at 44.1 kHz
    const std::vector<piece_span> pieces = split_track(frames, 64);
    ASSERT_LE(pieces.size(), static_cast<std::size_t>(most_pieces));
    EXPECT_EQ(pieces.front(), (piece_span{0, 216})) << "longer pieces than asked for";
    EXPECT_EQ(pieces.back().end, frames);
    EXPECT_EQ(split_track(most_pieces * 3, 1).size(), static_cast<std::size_t>(most_pieces));
    EXPECT_EQ(split_track(most_pieces * 3, 1).front(), (piece_span{0, 3}));

    EXPECT_EQ(joint_reach(pieces, 0, frames), 38u) << "8192 frames past 216: into the 39th piece";
    EXPECT_EQ(joint_reach(pieces, pieces.size() - 2, frames), pieces.size() - 1) << "the last joint";
    const std::vector<piece_span> long_pieces = split_track(40000, joint_frames);
    EXPECT_EQ(joint_reach(long_pieces, 0, 40000), 1u) << "a tail as long as a piece reaches the next alone";
    EXPECT_EQ(joint_reach(long_pieces, 3, 40000), 4u) << "the track's end";
    const std::vector<piece_span> short_track = split_track(300, 100);
    EXPECT_EQ(joint_reach(short_track, 0, 300), 2u) << "a tail cut short by the track's end";
}

// The work left shared among the workers: a track goes whole while much is left after it, and the last are cut into
// even pieces, never shorter than the least.
TEST(piece_schedule_test, the_work_left_sets_the_pieces_length_from_whole_tracks_down_to_the_least)
{
    constexpr std::int64_t least = 1000;
    struct row {
        const char* name;
        std::int64_t frames;
        std::size_t later_tracks;
        std::int64_t mean_frames;
        std::size_t workers;
        std::int64_t piece_frames;
    };
    const row rows[] = {
        {"much left after it: whole", 4000, 30, 4000, 4, 4000},
        {"its workers' share exactly: whole", 4000, 3, 4000, 4, 4000},
        {"a little less left: two even pieces", 4000, 2, 4000, 4, 2000},
        {"an uneven share made even", 7000, 1, 4000, 3, 3500},
        {"the last track: the least", 4000, 0, 4000, 4, least},
        {"no longer than the least: the least", 900, 30, 4000, 4, least},
        {"one worker takes the rest whole", 4000, 0, 0, 1, 4000},
        {"no worker counts as one", 4000, 0, 0, 0, 4000},
        {"more than 2^64 frames left: whole", 4000, SIZE_MAX, INT64_MAX, 15, 4000},
    };
    for (const row& r : rows) {
        EXPECT_EQ(balanced_piece_frames(r.frames, r.later_tracks, r.mean_frames, r.workers, least), r.piece_frames)
            << r.name;
    }
}

// The open scans only a track that the work left may cut: judged from the entries, every track that the frames'
// rule cuts is judged so wherever a frame takes the same bytes in every track, and one with a quarter more bytes a
// frame than the others too; a track with much more left after it is not.
TEST(piece_schedule_test, a_cut_is_judged_plausible_from_the_entries_wherever_the_frames_rule_cuts)
{
    constexpr std::int64_t least = 1000;
    for (const std::size_t workers : {2, 4, 15, 64}) {
        for (std::size_t later = 0; later <= 80; ++later) {
            for (const std::int64_t frames : {1500, 4000, 9000}) {
                const std::int64_t mean = 4000;
                if (balanced_piece_frames(frames, later, mean, workers, least) >= frames) {
                    continue;  // goes whole
                }
                const auto own = static_cast<std::uint64_t>(frames);
                const std::uint64_t after = later * static_cast<std::uint64_t>(mean);
                EXPECT_TRUE(balanced_cut_plausible(own * 8, after * 8, workers))
                    << workers << " workers, " << later << " later tracks, " << frames << " frames";
                EXPECT_TRUE(balanced_cut_plausible(own * 10, after * 8, workers))
                    << workers << " workers, " << later << " later tracks, " << frames << " frames, more bytes";
            }
        }
    }
    EXPECT_FALSE(balanced_cut_plausible(4000, 30 * 4000, 4)) << "much left after it";
    EXPECT_FALSE(balanced_cut_plausible(4000, 0, 1)) << "one worker cuts nothing";
    EXPECT_FALSE(balanced_cut_plausible(UINT64_MAX / 2, UINT64_MAX, 15)) << "more than 2^64 bytes left";
    EXPECT_TRUE(balanced_cut_plausible(UINT64_MAX / 2, 0, 15)) << "the last track, however long";
}

// Each call returns the end of the tracks placed so far and only then adds its own samples, so the
// order of the calls matters: 400, then 100 more, puts the last track at 500.
TEST(piece_schedule_test, tracks_are_placed_after_every_track_before_them_that_opened)
{
    piece_schedule schedule(4);
    EXPECT_EQ(schedule.place(true, 400), 0u);
    EXPECT_EQ(schedule.place(false, 0), 400u) << "a track that did not open takes no room";
    EXPECT_EQ(schedule.place(true, 0), 400u) << "nor does a track of no samples";
    EXPECT_EQ(schedule.place(true, 100), 400u);
    EXPECT_EQ(schedule.place(true, 4), 500u);
}

// Both counts must be below the number of workers; either one reaching it is enough to stop the
// reading.
TEST(piece_schedule_test, reading_ahead_stops_once_the_queue_keeps_every_worker_busy)
{
    const piece_schedule schedule(2);
    EXPECT_TRUE(schedule.wants_reading(0, 0));
    EXPECT_TRUE(schedule.wants_reading(1, 1));
    EXPECT_FALSE(schedule.wants_reading(2, 0)) << "as many opens pending as workers";
    EXPECT_FALSE(schedule.wants_reading(0, 2)) << "as many pieces queued as workers";
}

}  // namespace
}  // namespace kelvane
