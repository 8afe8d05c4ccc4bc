// decode_track: one Ogg Vorbis entry held in memory, decoded whole to 16-bit PCM and written in one write.
#pragma once

#include <cstdint>

#include "archive/memory_stream.h"
#include "audio/pcm_sink.h"

namespace kelvane {

// Decodes source (its read position and error state on entry do not matter) into one buffer of exactly the
// track's PCM length, then writes it to sink in one write. pcm_bytes is written only on success.
[[nodiscard]] bool decode_track(memory_stream& source, pcm_sink& sink, std::uint32_t& pcm_bytes);

}  // namespace kelvane
