// The memory plan from the platform's rooms: the budget is one worker's at every worker count, and workers beyond
// the first start only where their reservations leave that budget whole.
#include <gtest/gtest.h>

#include <cstdint>

#include "driver/settings.h"

namespace kelvane {
namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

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
        const platform::memory_room room{r.resident, r.address_space};
        for (const std::size_t wanted : {1u, 2u, 8u, 32u}) {
            const memory_plan plan = plan_memory(room, wanted, 320 * mib, UINT64_MAX);
            EXPECT_EQ(plan.budget, r.budget) << r.name << ", " << wanted << " wanted";
            EXPECT_EQ(plan.workers, std::min(wanted, r.most_workers)) << r.name << ", " << wanted << " wanted";
            EXPECT_LE(plan.budget + plan.workers * 320 * mib, std::max(r.address_space, 320 * mib))
                << r.name << ": the reservations fit beside the budget";
        }
    }
    EXPECT_EQ(plan_memory({4096 * mib, UINT64_MAX}, 4, 320 * mib, 192 * mib).budget, 192 * mib) << "the cap";
}

}  // namespace
}  // namespace kelvane
