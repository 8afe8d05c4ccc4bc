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

std::string_view setting_message(environment_settings::error wrong) noexcept
{
    switch (wrong) {
    case environment_settings::error::worker_count: return worker_count_message;
    case environment_settings::error::piece_frames: return piece_frames_message;
    case environment_settings::error::none: break;
    }
    return {};
}

memory_plan plan_memory(const platform::memory_room& room, std::size_t workers_wanted, std::uint64_t per_worker,
                        std::uint64_t budget_limit) noexcept
{
    memory_plan plan{std::max<std::size_t>(workers_wanted, 1), std::min(room.resident, budget_limit)};
    if (room.address_space == UINT64_MAX) {
        return plan;
    }
    // The budget is what one worker would have: the address room less the first worker's reservation. Each
    // worker beyond it takes its reservation from what the budget leaves of the room, so that no worker count
    // ever shrinks the budget.
    const std::uint64_t room_left = room.address_space - std::min(room.address_space, per_worker);
    plan.budget = std::min(plan.budget, room_left);
    const std::uint64_t beside_budget = (room_left - plan.budget) / per_worker;
    const std::uint64_t half_room = room.address_space / 2 / per_worker;
    const std::uint64_t most = std::max<std::uint64_t>(1, std::min(1 + beside_budget, half_room));
    plan.workers = static_cast<std::size_t>(std::min<std::uint64_t>(plan.workers, most));
    return plan;
}

}  // namespace kelvane
