// track_decoder over vorbisfile: the handle, the link check, the length rule and the read loop.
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

// ov_read returns each link's samples in that link's own layout and says nothing of a change but the link
// number, so a chain whose channel count changes would come out as bytes of two layouts under one length.
bool links_share_channels(OggVorbis_File* file)
{
    const vorbis_info* first = ov_info(file, 0);
    if (first == nullptr) {
        return false;
    }
    const long links = ov_streams(file);
    for (long link = 1; link < links; ++link) {
        const vorbis_info* info = ov_info(file, static_cast<int>(link));
        if (info == nullptr || info->channels != first->channels) {
            return false;
        }
    }
    return true;
}

}  // namespace

void track_decoder::vorbis_file_clearer::operator()(OggVorbis_File* file) const noexcept
{
    ov_clear(file);
    delete file;
}

bool track_decoder::open(memory_stream& source, std::uint32_t& pcm_length)
{
    vorbis_file_.reset();
    source.clear_error();
    if (!source.seek(0, memory_stream::origin::start)) {
        return false;
    }
    // The handle lives on the heap because vorbisfile keeps pointers into it (its block points at its DSP
    // state): the handle must stay where it is, while its owner may move.
    std::unique_ptr<OggVorbis_File> handle(new (std::nothrow) OggVorbis_File);
    if (!handle) {
        return false;
    }
    // A failed open has already released what vorbisfile took, so the handle needs no ov_clear then.
    if (ov_open_callbacks(&source, handle.get(), nullptr, 0, stream_callbacks) < 0) {
        return false;
    }
    vorbis_file_.reset(handle.release());
    OggVorbis_File* file = vorbis_file_.get();
    std::uint32_t length = 0;
    if (!links_share_channels(file) || !compute_pcm_length(ov_info(file, 0)->channels, ov_pcm_total(file, -1), length)) {
        return false;
    }
    pcm_length = length;
    return true;
}

bool track_decoder::read_pcm(char* buffer, std::uint32_t length)
{
    if (!vorbis_file_) {
        return false;
    }
    // Lengths from open stay below 2^31, so every count fits ov_read's int.
    std::uint32_t total = 0;
    while (total < length) {
        int bitstream = 0;
        const long got = ov_read(vorbis_file_.get(), buffer + total, static_cast<int>(length - total), 0, 2, 1,
                                 &bitstream);
        // 0 is the end of the data; a hole (OV_HOLE), a bad link and every other error stop the reading alike,
        // so the count falls short and the track fails instead of skipping over the damage.
        if (got <= 0) {
            return false;
        }
        total += static_cast<std::uint32_t>(got);
    }
    return total == length;
}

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

outcome decode_track(memory_stream& source, pcm_buffer& storage, std::uint32_t& pcm_bytes)
{
    track_decoder decoder;
    std::uint32_t length = 0;
    if (!decoder.open(source, length)) {
        return outcome::failed;
    }
    // Filled in place by vorbisfile; storage it did not fill whole is never used.
    char* buffer = storage.reserve(length);
    if (buffer == nullptr) {
        return outcome::no_memory;
    }
    if (!decoder.read_pcm(buffer, length)) {
        return outcome::failed;
    }
    pcm_bytes = length;
    return outcome::done;
}

bool decode_track(memory_stream& source, pcm_sink& sink, std::uint32_t& pcm_bytes)
{
    track_decoder decoder;
    std::uint32_t length = 0;
    // A track that would end past the sink's limit fails alone: nothing written, the sink left good.
    if (!decoder.open(source, length) || length > sink.room()) {
        return false;
    }
    pcm_buffer storage;
    char* buffer = storage.reserve(length);
    if (buffer == nullptr || !decoder.read_pcm(buffer, length)) {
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
