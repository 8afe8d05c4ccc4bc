// track_decoder: one Ogg Vorbis entry held in memory, decoded whole to 16-bit PCM in two steps (open, then read).
#pragma once

#include <cstdint>
#include <memory>

#include "core/memory_stream.h"
#include "core/outcome.h"
#include "audio/pcm_buffer.h"
#include "audio/pcm_sink.h"

struct OggVorbis_File;

namespace kelvane {

// Owns one vorbisfile handle from a successful open until destruction, so every way out of a decode clears it.
// The decode is split so that the caller chooses the storage once the length is known, and alone decides where
// the bytes go. One handle is used by one thread at a time.
class track_decoder {
public:
    track_decoder() = default;
    track_decoder(track_decoder&&) noexcept = default;
    track_decoder& operator=(track_decoder&&) noexcept = default;

    // Binds the decoder to source, read from its start whatever its position and error state were, and applies
    // the length rule: every link has the first link's channel count (the PCM of all links is read as one
    // layout) and compute_pcm_length accepts the first link's channels and the total of all links.
    // pcm_length is written only on success; source must outlive the decoder.
    [[nodiscard]] bool open(memory_stream& source, std::uint32_t& pcm_length);

    // Fills buffer with exactly length bytes of little-endian signed 16-bit PCM, in as many reads as it takes;
    // false when the stream delivers fewer (its end, a hole or damage stop the reading alike).
    [[nodiscard]] bool read_pcm(char* buffer, std::uint32_t length);

private:
    struct vorbis_file_clearer {
        void operator()(OggVorbis_File* file) const noexcept;
    };

    std::unique_ptr<OggVorbis_File, vorbis_file_clearer> vorbis_file_;
};

// Decodes source into storage reserved for exactly the track's PCM length; pcm_bytes is written only on
// success, and the PCM then lies at the start of the storage. failed: the stream cannot be decoded whole;
// no_memory: the storage cannot be had.
outcome decode_track(memory_stream& source, pcm_buffer& storage, std::uint32_t& pcm_bytes);

// Decodes source into fresh storage and writes it to sink in one write, unless the track would end past the
// sink's limit (then nothing is written). pcm_bytes is written only on success.
[[nodiscard]] bool decode_track(memory_stream& source, pcm_sink& sink, std::uint32_t& pcm_bytes);

// The PCM byte count channels * frames * 2, computed in 64 bits so that a huge total cannot wrap to a small
// count. False when it is 2^31 or more (the decode counts in signed 32 bits), when channels is below 1 or frames
// is negative; length is written only on success.
[[nodiscard]] bool compute_pcm_length(int channels, std::int64_t frames, std::uint32_t& length);

}  // namespace kelvane
