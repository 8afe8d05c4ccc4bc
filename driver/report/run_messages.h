// run_messages: the lines the run prints wherever standard error goes, before or apart from the terminal report:
// a wrong setting, and no decoding thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvane {

inline constexpr std::string_view worker_count_message =
    "kelvane: KELVANE_JOBS takes a positive decimal integer, the number of tracks decoded at once "
    "(unset or empty: one for each CPU)";

inline constexpr std::string_view piece_frames_message =
    "kelvane: KELVANE_SEGMENT_FRAMES takes a positive decimal integer, the frames of each piece that a long track "
    "is cut into (unset or empty: 1048576)";

// Not one decoding thread, of stack_bytes, could be started; error is the system's text.
[[nodiscard]] std::string no_worker_message(std::size_t stack_bytes, const std::string& error);

}  // namespace kelvane
