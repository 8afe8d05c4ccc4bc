// decode_track over vorbisfile: the decoder handle, the length rule, the read loop and the one write.
#include "audio/track_decoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "audio/stream_callbacks.h"

// The callback tables that vorbisfile.h would otherwise define in every file that includes it go unused.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace kelvane {
namespace {

// Shared by every decoder; vorbisfile only reads it.
const ov_callbacks stream_callbacks = {stream_read, stream_seek, stream_close, stream_tell};

// Owns one vorbisfile handle from a successful open until destruction, so every way out of a decode clears it.
// The handle lives on the heap because vorbisfile keeps pointers into it (its block points at its DSP state):
// the handle must stay where it is, while its owner may move.
class track_decoder {
public:
    track_decoder() = default;
    track_decoder(track_decoder&&) noexcept = default;
    track_decoder& operator=(track_decoder&&) noexcept = default;

    // Binds the decoder to source, read from its start whatever its position and error state were.
    [[nodiscard]] bool open(memory_stream& source)
    {
        vorbis_file_.reset();
        source.clear_error();
        if (!source.seek(0, memory_stream::origin::start)) {
            return false;
        }
        std::unique_ptr<OggVorbis_File> handle(new (std::nothrow) OggVorbis_File);
        if (!handle) {
            return false;
        }
        // A failed open has already released what vorbisfile took, so the handle needs no ov_clear then.
        if (ov_open_callbacks(&source, handle.get(), nullptr, 0, stream_callbacks) < 0) {
            return false;
        }
        vorbis_file_.reset(handle.release());
        return true;
    }

    [[nodiscard]] bool is_open() const noexcept { return vorbis_file_ != nullptr; }

    // The stream information of the current link (the first one right after open); null when not open.
    [[nodiscard]] const vorbis_info* info() { return is_open() ? ov_info(vorbis_file_.get(), -1) : nullptr; }

    // The sample frames of all links together; 0 when not open, negative when vorbisfile cannot tell.
    [[nodiscard]] std::int64_t pcm_total() { return is_open() ? ov_pcm_total(vorbis_file_.get(), -1) : 0; }

    // Fills buffer with up to length bytes of little-endian signed 16-bit PCM; returns the count stored.
    [[nodiscard]] std::int32_t read_pcm(char* buffer, std::int32_t length)
    {
        if (!is_open()) {
            return 0;
        }
        std::int32_t total = 0;
        while (total < length) {
            int bitstream = 0;
            const long got = ov_read(vorbis_file_.get(), buffer + total, length - total, 0, 2, 1, &bitstream);
            // 0 is the end of the data; a hole (OV_HOLE), a bad link and every other error stop the reading
            // alike, so the count falls short and the track fails instead of skipping over the damage.
            if (got <= 0) {
                break;
            }
            total += static_cast<std::int32_t>(got);
        }
        return total;
    }

private:
    struct vorbis_file_clearer {
        void operator()(OggVorbis_File* file) const noexcept
        {
            ov_clear(file);
            delete file;
        }
    };

    std::unique_ptr<OggVorbis_File, vorbis_file_clearer> vorbis_file_;
};

}  // namespace

bool compute_pcm_length(int channels, std::int64_t frames, std::uint32_t& length)
{
    constexpr std::uint64_t limit = std::uint64_t{1} << 31;
    if (channels < 1 || frames < 0) {
        return false;
    }
    const std::uint64_t frame_bytes = static_cast<std::uint64_t>(channels) * 2;
    // Compared by division, so that no product is formed before it is known to stay below the limit.
    if (static_cast<std::uint64_t>(frames) > (limit - 1) / frame_bytes) {
        return false;
    }
    length = static_cast<std::uint32_t>(static_cast<std::uint64_t>(frames) * frame_bytes);
    return true;
}

bool decode_track(memory_stream& source, pcm_sink& sink, std::uint32_t& pcm_bytes)
{
    pcm_buffer buffer;
    return decode_track(source, sink, pcm_bytes, buffer);
}

bool decode_track(memory_stream& source, pcm_sink& sink, std::uint32_t& pcm_bytes, pcm_buffer& storage)
{
    track_decoder decoder;
    if (!decoder.open(source)) {
        return false;
    }
    const vorbis_info* info = decoder.info();
    if (info == nullptr) {
        return false;
    }
    std::uint32_t length = 0;
    // A track that would end past the sink's limit fails alone: nothing written, the sink left good.
    if (!compute_pcm_length(info->channels, decoder.pcm_total(), length) || length > sink.room()) {
        return false;
    }
    // Filled in place by vorbisfile; a buffer it did not fill whole is never written.
    char* buffer = storage.reserve(length);
    if (buffer == nullptr) {
        return false;
    }
    const auto expected = static_cast<std::int32_t>(length);
    if (decoder.read_pcm(buffer, expected) != expected) {
        return false;
    }
    sink.write(buffer, length);
    if (sink.failed()) {
        return false;
    }
    pcm_bytes = length;
    return true;
}

}  // namespace kelvane
