// decode_track: one Ogg Vorbis entry held in memory, decoded whole to 16-bit PCM and written in one write.
#pragma once

#include <cstdint>

#include "archive/memory_stream.h"
#include "audio/pcm_buffer.h"
#include "audio/pcm_sink.h"

namespace kelvane {

// Decodes source (its read position and error state on entry do not matter) into one buffer of exactly the
// track's PCM length, then writes it to sink in one write. pcm_bytes is written only on success.
[[nodiscard]] bool decode_track(memory_stream& source, pcm_sink& sink, std::uint32_t& pcm_bytes);
// The same, with storage kept by the caller across tracks (the conversion loop), whose pages serve each track.
[[nodiscard]] bool decode_track(memory_stream& source, pcm_sink& sink, std::uint32_t& pcm_bytes,
                                pcm_buffer& storage);

// The PCM byte count channels * frames * 2, computed in 64 bits so that a huge total cannot wrap to a small
// count. False when it is 2^31 or more (the decode counts in signed 32 bits), when channels is below 1 or frames
// is negative; length is written only on success.
[[nodiscard]] bool compute_pcm_length(int channels, std::int64_t frames, std::uint32_t& length);

}  // namespace kelvane
