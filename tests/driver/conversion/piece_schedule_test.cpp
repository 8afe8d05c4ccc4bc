// The cut of a track into pieces, the predicted places of tracks, and how far the reading runs ahead.
#include <gtest/gtest.h>

#include <vector>

#include "driver/conversion/piece_schedule.h"

namespace kelvane {
namespace {

TEST(piece_schedule_test, tracks_are_cut_into_pieces_of_the_size_asked_for_the_last_shorter)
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
        EXPECT_EQ(cut_track(r.frames, r.piece_frames), r.pieces) << r.name;
    }
}

TEST(piece_schedule_test, tracks_are_placed_after_every_track_before_them_that_opened)
{
    piece_schedule schedule(4);
    EXPECT_EQ(schedule.place(true, 400), 0u);
    EXPECT_EQ(schedule.place(false, 0), 400u) << "a track that did not open takes no room";
    EXPECT_EQ(schedule.place(true, 0), 400u) << "nor does a track of no samples";
    EXPECT_EQ(schedule.place(true, 100), 400u);
    EXPECT_EQ(schedule.place(true, 4), 500u);
}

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
