// settings: the syntax of the environment's settings, and the budget that the platform's rooms leave.
#include "driver/settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "driver/report/run_messages.h"

namespace kelvane {
namespace {

// A positive decimal integer within the range of a 64-bit signed integer (on every system: Windows' long has 32
// bits), or unset or empty for fallback: from_chars takes no plus sign, space or base prefix, and a minus sign
// leaves a count below 1. count is written only on success.
template <typename count_type>
bool parse_count(const char* value, count_type fallback, count_type& count) noexcept
{
    if (value == nullptr || *value == '\0') {
        count = fallback;
        return true;
    }
    const char* end = value + std::strlen(value);
    std::int64_t parsed = 0;
    const auto [stop, error] = std::from_chars(value, end, parsed);
    if (error != std::errc() || stop != end || parsed < 1) {
        return false;
    }
    count = static_cast<count_type>(parsed);
    return true;
}

}  // namespace

bool parse_worker_count(const char* value, std::size_t cpus, std::size_t& workers) noexcept
{
    return parse_count<std::size_t>(value, cpus < 1 ? 1 : cpus, workers);
}

bool parse_piece_frames(const char* value, std::int64_t fallback, std::int64_t& frames) noexcept
{
    return parse_count<std::int64_t>(value, fallback, frames);
}

environment_settings read_environment_settings(std::size_t cpus)
{
    environment_settings settings;
    if (!parse_worker_count(std::getenv("KELVANE_JOBS"), cpus, settings.workers)) {
        settings.wrong = environment_settings::error::worker_count;
    } else if (const char* frames = std::getenv("KELVANE_SEGMENT_FRAMES");
               !parse_piece_frames(frames, default_piece_frames, settings.piece_frames)) {
        settings.wrong = environment_settings::error::piece_frames;
    } else {
        settings.piece_frames_given = frames != nullptr && *frames != '\0';
    }
    return settings;
}

std::int64_t piece_frames_for(const environment_settings& environment, std::size_t workers) noexcept
{
    return environment.piece_frames_given || workers > 1 ? environment.piece_frames : unsplit_piece_frames;
}

bool pieces_balanced_for(const environment_settings& environment, std::size_t workers) noexcept
{
    return !environment.piece_frames_given && workers > 1;
}

std::string_view setting_message(environment_settings::error wrong) noexcept
{
    switch (wrong) {
    case environment_settings::error::worker_count: return worker_count_message;
    case environment_settings::error::piece_frames: return piece_frames_message;
    case environment_settings::error::none: break;
    }
    return {};
}

memory_plan plan_memory(const platform::memory_room& room, std::size_t workers_wanted, std::size_t cpus,
                        const thread_costs& costs, std::uint64_t budget_limit) noexcept
{
    memory_plan plan;
    plan.workers = std::max<std::size_t>(workers_wanted, 1);
    plan.budget = std::min(room.resident, budget_limit);
    if (room.address_space == UINT64_MAX) {
        plan.arenas = plan.workers + 1;
        return plan;
    }
    const std::uint64_t address = room.address_space;
    const std::uint64_t per_worker = std::max<std::uint64_t>(costs.worker, 1);
    const std::uint64_t shared = reservations_share(address);
    // The machine's workers, whatever count is wanted: the budget then depends on the room and the machine
    // alone, and a decoder that one worker could run is run at every count.
    const std::uint64_t counted =
        std::clamp<std::uint64_t>(shared / per_worker, 1, std::max<std::uint64_t>(cpus, 1));
    const auto left_beside = [&](std::uint64_t reserved) { return address - std::min(address, reserved); };
    const std::uint64_t stacks = counted * per_worker;
    const std::uint64_t with_arenas = costs.arena == 0 ? stacks : stacks + counted * costs.arena;
    const bool arenas = costs.arena != 0 && with_arenas <= shared &&
                        left_beside(with_arenas + costs.large) >= arenas_least_budget;
    const std::uint64_t reserved = arenas ? with_arenas : stacks;
    plan.large_stack_room = left_beside(reserved + costs.large) >= large_stack_least_budget;
    const std::uint64_t room_left = left_beside(reserved + (plan.large_stack_room ? costs.large : 0));
    plan.budget = std::min(plan.budget, room_left);
    // Workers beyond the counted ones take their stacks from what the budget leaves of the room (they share the
    // counted workers' arenas), within half of the room.
    const std::uint64_t beside_budget = (room_left - plan.budget) / per_worker;
    const std::uint64_t most = std::max(counted, std::min(counted + beside_budget, shared / per_worker));
    plan.workers = static_cast<std::size_t>(std::min<std::uint64_t>(plan.workers, most));
    plan.arenas = arenas ? static_cast<std::size_t>(counted) + 1 : 1;
    return plan;
}

}  // namespace kelvane
