// read_loop_points: the intro and loop lengths of a track from its RIFF "SFPL" loop-point entry.
#pragma once

#include <cstdint>

#include "core/memory_stream.h"

namespace kelvane {

struct loop_points {
    std::uint32_t intro_bytes = 0;  // PCM bytes before the loop starts
    std::uint32_t loop_bytes = 0;   // PCM bytes of the looped section
};

// Reads the first length bytes of source in place; both fields are written together on success only.
[[nodiscard]] bool read_loop_points(const memory_stream& source, std::uint32_t length, loop_points& points);

}  // namespace kelvane
