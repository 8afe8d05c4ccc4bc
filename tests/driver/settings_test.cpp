// The environment's counts, read alike on every system (this suite runs under Wine too), and the memory plan from
// the platform's rooms: the budget is the same at every worker count wanted (the machine's workers are counted
// before it), an arena each and the large stack only where the budget beside them keeps its least, and every
// reservation fits in the address room beside the budget.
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
    EXPECT_FALSE(pieces_balanced_for(unset, 1));
    EXPECT_TRUE(pieces_balanced_for(unset, 2)) << "the work left sets the pieces";
    EXPECT_FALSE(pieces_balanced_for(given, 8)) << "the pieces asked for";
}

TEST(settings_test, the_machines_workers_are_counted_before_the_budget)
{
    constexpr std::size_t cpus = 15;
    constexpr thread_costs costs{4 * mib, 128 * mib, 296 * mib};
    struct row {
        const char* name;
        std::uint64_t resident;
        std::uint64_t address_space;
        std::uint64_t budget;      // at every worker count
        std::size_t most_workers;  // of 32 wanted
        bool arenas;               // an arena for each counted worker
        bool large_stack_room;
    };
    const row rows[] = {
        {"no address limit", 4096 * mib, UINT64_MAX, 4096 * mib, 32, true, true},
        {"8 GiB: arenas and the large stack", 4096 * mib, 8192 * mib, 4096 * mib, 32, true, true},
        {"4 GiB: the arenas fit beside a budget of 1 GiB", 8192 * mib, 4096 * mib, 1820 * mib, 15, true, true},
        {"2 GiB: the arenas would take more than half", 8192 * mib, 2048 * mib, 1692 * mib, 15, false, true},
        {"1 GiB: the machine's workers on one arena", 8192 * mib, 1024 * mib, 668 * mib, 15, false, true},
        {"500 MiB: no room for the large stack", 8192 * mib, 500 * mib, 440 * mib, 15, false, false},
        {"64 MiB: as many workers as half of the room holds", 8192 * mib, 64 * mib, 32 * mib, 8, false, false},
        {"less than one worker's stack", 8192 * mib, 3 * mib, 0, 1, false, false},
    };
    for (const row& r : rows) {
        const platform::memory_room room{r.resident, r.address_space, UINT64_MAX};
        for (const std::size_t wanted : {1u, 2u, 8u, 15u, 32u}) {
            const memory_plan plan = plan_memory(room, wanted, cpus, costs, UINT64_MAX);
            EXPECT_EQ(plan.budget, r.budget) << r.name << ", " << wanted << " wanted";
            EXPECT_EQ(plan.workers, std::min(wanted, r.most_workers)) << r.name << ", " << wanted << " wanted";
            EXPECT_EQ(plan.large_stack_room, r.large_stack_room) << r.name << ", " << wanted << " wanted";
            if (r.address_space == UINT64_MAX) {
                EXPECT_EQ(plan.arenas, wanted + 1) << r.name << ": one arena per worker";
                continue;
            }
            EXPECT_EQ(plan.arenas, r.arenas ? cpus + 1 : 1) << r.name << ", " << wanted << " wanted";
            const std::uint64_t reserved = std::max<std::uint64_t>(plan.workers, cpus > r.most_workers ? 0 : cpus) *
                                               costs.worker +
                                           (plan.arenas - 1) * costs.arena +
                                           (plan.large_stack_room ? costs.large : 0);
            EXPECT_LE(plan.budget + reserved, std::max(r.address_space, costs.worker))
                << r.name << ": the reservations fit beside the budget";
        }
    }
    EXPECT_EQ(plan_memory({4096 * mib, UINT64_MAX, UINT64_MAX}, 4, cpus, costs, 192 * mib).budget, 192 * mib)
        << "the cap";
    EXPECT_EQ(plan_memory({4096 * mib, 1024 * mib, UINT64_MAX}, 4, 1, costs, UINT64_MAX).budget, 724 * mib)
        << "one CPU: one worker counted";
}

}  // namespace
}  // namespace kelvane
