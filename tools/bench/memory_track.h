// memory_track: a track's Ogg Vorbis file read whole into memory and decoded from there by vorbisfile, packed
// by kelvane's packing or by ov_read's, as the benchmark's limits and its runner use it; and the count of CPUs
// that the process may run on.
#pragma once

#include <cstddef>
#include <memory>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace kelvane::bench {

// The bytes that vorbisfile reads through the memory callbacks, and its position in them.
struct memory_source {
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
};

// Who packs the decoder's float samples into 16-bit PCM: kelvane (ov_read_float and pack_pcm16, as read_pcm
// does) or ov_read itself. Both give the same bytes.
enum class packing : unsigned char { kelvane, ov_read };

// One track, loaded and open; the handle refers to the object's own source, so the object never moves.
class memory_track {
public:
    memory_track() = default;
    memory_track(const memory_track&) = delete;
    memory_track& operator=(const memory_track&) = delete;
    ~memory_track();

    // Reads the file at path into memory and opens it; false when it cannot be read or opened.
    [[nodiscard]] bool load(const char* path);
    // The size of the file that load read.
    [[nodiscard]] std::size_t entry_bytes() const { return source_.size; }
    // The track's PCM in 16-bit samples: channels x frames x 2, as the stream claims.
    [[nodiscard]] std::size_t pcm_bytes() const { return pcm_bytes_; }
    // Decodes the whole track into out, which holds pcm_bytes(); false when it decodes short.
    [[nodiscard]] bool decode_into(char* out, packing by = packing::kelvane);
    // Drops the handle and the file's bytes (the track cannot be decoded after that).
    void release();

private:
    std::unique_ptr<unsigned char[]> bytes_;
    memory_source source_;
    OggVorbis_File file_{};
    bool open_ = false;
    unsigned channels_ = 0;
    std::size_t pcm_bytes_ = 0;
};

// The CPUs in the affinity mask of the process (sched_getaffinity); at least 1.
[[nodiscard]] unsigned count_usable_cpus();

}  // namespace kelvane::bench
