// The settings that the environment gives the run: the worker count (KELVANE_JOBS) and the piece length
// (KELVANE_SEGMENT_FRAMES).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane {

// The value of KELVANE_JOBS: a positive decimal integer within the range of long, or unset or empty for cpus.
// workers is written only on success.
[[nodiscard]] bool parse_worker_count(const char* value, std::size_t cpus, std::size_t& workers) noexcept;

// The value of KELVANE_SEGMENT_FRAMES: a positive decimal integer within the range of long, or unset or empty
// for fallback. frames is written only on success.
[[nodiscard]] bool parse_piece_frames(const char* value, std::int64_t fallback, std::int64_t& frames) noexcept;

}  // namespace kelvane
