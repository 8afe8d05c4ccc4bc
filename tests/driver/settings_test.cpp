// The environment's counts, read alike on every system (this suite runs under Wine too), and the memory plan from
// the platform's rooms: the budget is one worker's at every worker count, and workers beyond the first start only
// where their reservations leave that budget whole.
#include <gtest/gtest.h>

#include <cstdint>

#include "driver/settings.h"

namespace kelvane {
namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

// Both counts take the same syntax up to 2^63 - 1, past the 32 bits of Windows' long.
TEST(settings_test, the_counts_are_read_as_64_bit_values)
{
    struct row {
        const char* value;
        bool accepted;
        std::int64_t count;
    };
    const row rows[] = {
        {"1", true, 1},
        {"2147483647", true, 2147483647},
        {"2147483648", true, std::int64_t{1} << 31},
        {"4294967296", true, std::int64_t{1} << 32},
        {"9223372036854775807", true, INT64_MAX},
        {"09223372036854775807", true, INT64_MAX},
        {"9223372036854775808", false, 0},
        {"18446744073709551616", false, 0},
        {"0", false, 0},
        {"-2147483648", false, 0},
        {"-9223372036854775808", false, 0},
    };
    for (const row& r : rows) {
        std::size_t workers = 7;
        EXPECT_EQ(parse_worker_count(r.value, 4, workers), r.accepted) << "KELVANE_JOBS=" << r.value;
        EXPECT_EQ(workers, r.accepted ? static_cast<std::size_t>(r.count) : 7u) << "KELVANE_JOBS=" << r.value;
        std::int64_t frames = 7;
        EXPECT_EQ(parse_piece_frames(r.value, 4096, frames), r.accepted) << "KELVANE_SEGMENT_FRAMES=" << r.value;
        EXPECT_EQ(frames, r.accepted ? r.count : 7) << "KELVANE_SEGMENT_FRAMES=" << r.value;
    }
}

// At one worker a split balances nothing: tracks are decoded whole unless KELVANE_SEGMENT_FRAMES asks for pieces.
TEST(settings_test, one_worker_splits_only_where_the_environment_asks_for_pieces)
{
    environment_settings unset;
    unset.piece_frames = default_piece_frames;
    EXPECT_EQ(piece_frames_for(unset, 1), unsplit_piece_frames);
    EXPECT_EQ(piece_frames_for(unset, 2), default_piece_frames);
    environment_settings given;
    given.piece_frames = 3000;
    given.piece_frames_given = true;
    EXPECT_EQ(piece_frames_for(given, 1), 3000);
    EXPECT_EQ(piece_frames_for(given, 8), 3000);
}

TEST(settings_test, the_budget_is_one_workers_at_every_worker_count)
{
    struct row {
        const char* name;
        std::uint64_t resident;
        std::uint64_t address_space;
        std::uint64_t budget;      // at every worker count
        std::size_t most_workers;  // of 32 wanted
    };
    const row rows[] = {
        {"no address limit", 4096 * mib, UINT64_MAX, 4096 * mib, 32},
        {"an address limit near one worker's need", 8192 * mib, 1400 * mib, 1080 * mib, 1},
        {"an address room far past the resident one", 1000 * mib, 4000 * mib, 1000 * mib, 6},
        {"room for the reservation alone", 8192 * mib, 320 * mib, 0, 1},
        {"less than one reservation", 8192 * mib, 100 * mib, 0, 1},
    };
    for (const row& r : rows) {
        const platform::memory_room room{r.resident, r.address_space, UINT64_MAX};
        for (const std::size_t wanted : {1u, 2u, 8u, 32u}) {
            const memory_plan plan = plan_memory(room, wanted, 320 * mib, UINT64_MAX);
            EXPECT_EQ(plan.budget, r.budget) << r.name << ", " << wanted << " wanted";
            EXPECT_EQ(plan.workers, std::min(wanted, r.most_workers)) << r.name << ", " << wanted << " wanted";
            EXPECT_LE(plan.budget + plan.workers * 320 * mib, std::max(r.address_space, 320 * mib))
                << r.name << ": the reservations fit beside the budget";
        }
    }
    EXPECT_EQ(plan_memory({4096 * mib, UINT64_MAX, UINT64_MAX}, 4, 320 * mib, 192 * mib).budget, 192 * mib) << "the cap";
}

}  // namespace
}  // namespace kelvane
