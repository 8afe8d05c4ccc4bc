// settings: what the environment gives the run: the worker count (KELVANE_JOBS), the frames of a piece
// (KELVANE_SEGMENT_FRAMES; a "segment" is a piece), and the memory budget from the platform's rooms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/memory_policy.h"
#include "platform/platform.h"

namespace kelvane {

// A track longer than this many frames may be split into pieces of it or longer, decoded at once by several workers.
inline constexpr std::int64_t default_piece_frames = std::int64_t{1} << 20;
// A piece as long as any track can be: every track decoded whole.
inline constexpr std::int64_t unsplit_piece_frames = INT64_MAX;

// The value of KELVANE_JOBS: a positive decimal integer below 2^63, or unset or empty for cpus.
// workers is written only on success.
[[nodiscard]] bool parse_worker_count(const char* value, std::size_t cpus, std::size_t& workers) noexcept;

// The value of KELVANE_SEGMENT_FRAMES: a positive decimal integer below 2^63, or unset or empty for fallback.
// frames is written only on success.
[[nodiscard]] bool parse_piece_frames(const char* value, std::int64_t fallback, std::int64_t& frames) noexcept;

// The settings the environment gives, or the first that it gives wrong.
struct environment_settings {
    enum class error : unsigned char { none, worker_count, piece_frames };
    error wrong = error::none;
    std::size_t workers = 1;
    std::int64_t piece_frames = default_piece_frames;
    bool piece_frames_given = false;  // KELVANE_SEGMENT_FRAMES was set and not empty
};

// Reads KELVANE_JOBS and KELVANE_SEGMENT_FRAMES, the worker count first.
[[nodiscard]] environment_settings read_environment_settings(std::size_t cpus);
// The frames of a piece for a run of workers: at one worker a split balances nothing, so unless the environment
// asks for pieces (which the tests do to take the piece path at one worker), each track is decoded whole.
[[nodiscard]] std::int64_t piece_frames_for(const environment_settings& environment, std::size_t workers) noexcept;
// Whether the work left sets the pieces' length of tracks longer than piece_frames_for: at several workers unless
// the environment asks for pieces of its own length (every cut costs a decoder's set-up and a seek, and pays only where
// it keeps the workers busy to the end).
[[nodiscard]] bool pieces_balanced_for(const environment_settings& environment, std::size_t workers) noexcept;
// The line that tells a person what a wrong setting takes.
[[nodiscard]] std::string_view setting_message(environment_settings::error wrong) noexcept;

// The workers a run may start, the bytes it may hold on account, the malloc arenas its threads may have, and
// whether a stream whose stack need cannot be told may be decoded on the large stack.
struct memory_plan {
    std::size_t workers = 1;
    std::uint64_t budget = UINT64_MAX;
    std::size_t arenas = 1;         // the main one among them; 1: every thread shares it
    bool large_stack_room = true;
};

// The address space that threads take (platform::worker_address_bytes and its neighbours).
struct thread_costs {
    std::uint64_t worker = 1;  // one worker's stack and guard page
    std::uint64_t arena = 0;   // an arena of its own beside the main one (0: arenas reserve nothing)
    std::uint64_t large = 0;   // the large stack's thread, with the ended threads' stacks kept for reuse
};

// The plan from the room the system's limits leave. With no address limit: the wanted workers, an arena each,
// the resident room as the budget. Under an address limit, the machine's workers (cpus, whatever count is
// wanted, so that the budget is the same at every count) are counted first, as many as half of the address room
// holds (libvorbis, which does not check its own allocations, then always finds the rest); an arena each where
// the budget beside their arenas and the large stack still holds arenas_least_budget; the large stack where the
// budget beside it holds large_stack_least_budget; the budget is the rest of the room, within the resident
// room. Workers beyond the counted ones start only where their stacks fit beside the whole budget.
// budget_limit caps the budget (tests).
[[nodiscard]] memory_plan plan_memory(const platform::memory_room& room, std::size_t workers_wanted,
                                      std::size_t cpus, const thread_costs& costs,
                                      std::uint64_t budget_limit) noexcept;

}  // namespace kelvane
