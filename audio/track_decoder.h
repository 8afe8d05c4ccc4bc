// track_decoder: one Ogg Vorbis entry held in memory, decoded to 16-bit PCM in steps (open, seek, read), so that
// a track can be decoded whole or piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/memory_stream.h"
#include "core/outcome.h"
#include "core/track_fault.h"

struct OggVorbis_File;

namespace kelvane {

struct archive_reader;
class stream_bytes;

// What opening a stream came to.
enum class open_result : unsigned char { opened, not_vorbis, channel_change, too_long, no_memory, read_failed };
// What a read of a given length came to: filled, or stopped by a hole, by any other damage (its end included) or
// by the library's want of storage.
enum class read_result : unsigned char { filled, hole, damaged, no_memory, read_failed };

// The fault that names a failed open or read, for the reports.
[[nodiscard]] track_fault fault_of(open_result result) noexcept;
[[nodiscard]] track_fault fault_of(read_result result) noexcept;

// Owns one vorbisfile handle and a read cursor of its own over the entry's bytes, from a successful open until
// destruction, so every way out of a decode clears it. Several decoders may read the same bytes at once, each
// on its own thread; the bytes must outlive them.
class track_decoder {
public:
    track_decoder();
    ~track_decoder();
    track_decoder(track_decoder&&) noexcept;
    track_decoder& operator=(track_decoder&&) noexcept;

    // Binds the decoder to the bytes, read from their start, and applies the length rule: every link has the
    // first link's channel count (the PCM of all links is read as one layout) and compute_pcm_length accepts the
    // first link's channels and the total of all links. The library reads nothing past size: a caller that
    // gives the end of the stream's last page (find_stream_end) keeps any trailing bytes from its searches.
    [[nodiscard]] open_result open(const unsigned char* data, std::size_t size);
    [[nodiscard]] open_result open(const memory_stream& source) { return open(source.data(), source.size()); }
    // The same over the first size bytes of an archive entry, read from the file through a read-ahead buffer of
    // the decoder's own (archive_bytes): no copy of the entry is held. A read that the file fails fails the open
    // or the read that made it (read_failed, read_error()), whatever vorbisfile made of the bytes it got.
    [[nodiscard]] open_result open(const archive_reader& reader, std::size_t position, std::size_t size);

    // Of an open decoder: the PCM byte count, the bytes of one frame, the frames and the links.
    [[nodiscard]] std::uint32_t pcm_length() const noexcept { return pcm_length_; }
    [[nodiscard]] std::uint32_t frame_bytes() const noexcept { return frame_bytes_; }
    [[nodiscard]] std::int64_t frames() const noexcept { return frames_; }
    [[nodiscard]] long links() const noexcept { return links_; }
    // The bytes that the library has read through the decoder's cursor since the open, the open's own included.
    [[nodiscard]] std::uint64_t bytes_read() const noexcept;

    // Moves the decode to frame; true only when vorbisfile then stands exactly there. floor is the stream's seek
    // floor (stream_shape::seek_floor, from the scan that allowed the split); without it, a walk over the bytes in
    // memory finds it (a decoder over the archive refuses such a seek).
    [[nodiscard]] bool seek(std::int64_t frame, std::int64_t floor);
    [[nodiscard]] bool seek(std::int64_t frame);

    // The library was refused storage (for a read, or the decoder's own) since construction: an open, seek or
    // read that failed failed for that, and nothing is delivered any more.
    [[nodiscard]] bool starved() const noexcept;
    // A read of the archive file failed since the open: what failed failed for that; read_error() is the system's
    // code (0 for a file that ended too soon).
    [[nodiscard]] bool read_failed() const noexcept;
    [[nodiscard]] int read_error() const noexcept { return read_error_.value_or(0); }

    // Fills buffer with exactly length bytes of little-endian signed 16-bit PCM, in as many reads as it takes;
    // anything short of that (the stream's end, a hole, damage) stops the reading and names the cause.
    [[nodiscard]] read_result read_pcm(char* buffer, std::uint32_t length);

private:
    struct state;
    [[nodiscard]] open_result open_bytes(std::unique_ptr<stream_bytes> bytes);
    std::unique_ptr<state> state_;
    std::uint32_t pcm_length_ = 0;
    std::uint32_t frame_bytes_ = 0;
    std::int64_t frames_ = 0;
    long links_ = 0;
    bool starved_ = false;  // an open since construction found no storage
    mutable std::optional<int> read_error_;  // a read of the archive file failed, with the system's code
};

// The PCM byte count channels * frames * 2, computed in 64 bits so that a huge total cannot wrap to a small
// count. False when it is 2^31 or more (the decode counts in signed 32 bits), when channels is below 1 or frames
// is negative; length is written only on success.
[[nodiscard]] bool compute_pcm_length(int channels, std::int64_t frames, std::uint32_t& length);

}  // namespace kelvane
