// track_decoder over vorbisfile: the handle and its cursor, the link check, the length rule, the seek and the
// read loop over ov_read_float, packed as ov_read packs.
#include "audio/track_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "audio/archive_bytes.h"
#include "audio/pcm_packing.h"
#include "audio/stream_callbacks.h"
#include "audio/ogg_pages.h"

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

// The handle and the bytes' reader live together on the heap: vorbisfile keeps pointers into the handle (its block
// points at its DSP state) and to the source, so neither may move while the decoder's owner does.
struct track_decoder::state {
    explicit state(std::unique_ptr<stream_bytes> read) : bytes(std::move(read)), source{*bytes} {}
    state(const state&) = delete;
    state& operator=(const state&) = delete;
    ~state()
    {
        if (is_open) {
            ov_clear(&file);
        }
    }

    std::unique_ptr<stream_bytes> bytes;
    stream_source source;
    OggVorbis_File file{};
    bool is_open = false;
};

track_fault fault_of(open_result result) noexcept
{
    switch (result) {
    case open_result::channel_change: return track_fault::channel_change;
    case open_result::too_long: return track_fault::too_long;
    case open_result::no_memory: return track_fault::no_memory;
    case open_result::read_failed: return track_fault::archive_read;
    case open_result::opened:
    case open_result::not_vorbis: break;
    }
    return track_fault::not_vorbis;
}

track_fault fault_of(read_result result) noexcept
{
    switch (result) {
    case read_result::hole: return track_fault::hole;
    case read_result::no_memory: return track_fault::no_memory;
    case read_result::read_failed: return track_fault::archive_read;
    case read_result::filled:
    case read_result::damaged: break;
    }
    return track_fault::damaged_stream;
}

track_decoder::track_decoder() = default;
track_decoder::~track_decoder() = default;
track_decoder::track_decoder(track_decoder&&) noexcept = default;
track_decoder& track_decoder::operator=(track_decoder&&) noexcept = default;

open_result track_decoder::open(const unsigned char* data, std::size_t size)
{
    return open_bytes(std::unique_ptr<stream_bytes>(new (std::nothrow) memory_bytes(data, size)));
}

open_result track_decoder::open(const archive_reader& reader, std::size_t position, std::size_t size)
{
    std::unique_ptr<stream_bytes> bytes;
    try {
        bytes = std::make_unique<archive_bytes>(reader, position, size);
    } catch (const std::bad_alloc&) {
    }
    return open_bytes(std::move(bytes));
}

open_result track_decoder::open_bytes(std::unique_ptr<stream_bytes> bytes)
{
    state_.reset();
    std::unique_ptr<state> opened(bytes ? new (std::nothrow) state(std::move(bytes)) : nullptr);
    if (!opened) {
        starved_ = true;
        return open_result::no_memory;
    }
    // A failed open has already released what vorbisfile took, so the handle needs no ov_clear then.
    const int result = ov_open_callbacks(&opened->source, &opened->file, nullptr, 0, stream_callbacks);
    opened->is_open = result == 0;
    if (opened->source.starved) {
        starved_ = true;
        return open_result::no_memory;
    }
    // What vorbisfile found after a failed read of the file is not the stream's.
    if (opened->bytes->failed()) {
        read_error_ = opened->bytes->error();
        return open_result::read_failed;
    }
    if (result < 0) {
        return open_result::not_vorbis;
    }
    OggVorbis_File* file = &opened->file;
    if (!links_share_channels(file)) {
        return open_result::channel_change;
    }
    const int channels = ov_info(file, 0)->channels;
    const std::int64_t total = ov_pcm_total(file, -1);
    std::uint32_t length = 0;
    if (!compute_pcm_length(channels, total, length)) {
        return total < 0 ? open_result::not_vorbis : open_result::too_long;
    }
    pcm_length_ = length;
    frame_bytes_ = static_cast<std::uint32_t>(channels) * 2;
    frames_ = total;
    links_ = ov_streams(file);
    state_ = std::move(opened);
    return open_result::opened;
}

// vorbisfile's ov_pcm_seek bisects for the last page whose granule position lies before the target. When it
// finds none, it takes the target for one on the first audio page: it feeds in whichever page its bisection read
// last and counts from frame 0. That page need not be the first: when the first audio page ends no packet (its
// packet goes on in the next page), the next one is fed in, libogg drops the continued packet, and the decode
// runs a block ahead of the count; a bisection step that resumes one byte after the first page skips that page
// alike. ov_pcm_tell still reports the target. So a target up to the second page on which an audio packet ends
// (the seek floor) is reached by decoding from the start, as the whole decode does; past it, both of the first
// two such pages lie before the target, the bisection always ends on a page with a granule position, and the
// scan that allows a cut has proven every granule position exact.
bool track_decoder::seek(std::int64_t frame)
{
    const auto* memory = state_ ? dynamic_cast<const memory_bytes*>(state_->bytes.get()) : nullptr;
    return memory != nullptr && seek(frame, find_seek_floor(memory->data(), memory->size()));
}

bool track_decoder::seek(std::int64_t frame, std::int64_t floor)
{
    if (!state_ || frame < 0 || frame > frames_) {
        return false;
    }
    if (frame > floor) {
        return ov_pcm_seek(&state_->file, frame) == 0 && ov_pcm_tell(&state_->file) == frame && !starved() &&
               !read_failed();
    }
    // Opened afresh, the decode stands where the whole decode starts (a raw seek back to the first audio page
    // need not: on a stream whose first audio page ends no packet it drops the packets of a last page); the
    // frames before the target are decoded and dropped, asked for in whole frames.
    if (open_bytes(state_->bytes->fresh()) != open_result::opened) {
        return false;
    }
    OggVorbis_File* file = &state_->file;
    char dropped[16384];
    const std::int64_t request_frames = static_cast<std::int64_t>(sizeof dropped / frame_bytes_);
    for (std::int64_t left = frame; left > 0;) {
        const std::int64_t want = std::min(left, request_frames) * frame_bytes_;
        int bitstream = 0;
        const long got = ov_read(file, dropped, static_cast<int>(want), 0, 2, 1, &bitstream);
        if (got <= 0 || got % frame_bytes_ != 0) {
            return false;
        }
        left -= got / frame_bytes_;
    }
    return ov_pcm_tell(file) == frame && !starved() && !read_failed();
}

read_result track_decoder::read_pcm(char* buffer, std::uint32_t length)
{
    if (!state_) {
        return read_result::damaged;
    }
    // Every link has the first link's channels (open checked it), so one frame size serves the whole chain.
    const std::uint32_t frame = frame_bytes_;
    const unsigned channels = frame / 2;
    std::uint32_t total = 0;
    while (total < length) {
        // ov_read_float hands out up to the frames asked for, so it is asked for no more than fit. Less than a
        // frame of room is a length that is no whole number of frames: ov_read refuses that too.
        const std::uint32_t room = (length - total) / frame;
        if (room == 0) {
            return read_result::damaged;
        }
        float** pcm = nullptr;
        int bitstream = 0;
        // Lengths from open stay below 2^31, so every count fits ov_read_float's int.
        const long got = ov_read_float(&state_->file, &pcm, static_cast<int>(room), &bitstream);
        if (state_->source.starved) {
            return read_result::no_memory;
        }
        if (state_->bytes->failed()) {
            read_error_ = state_->bytes->error();
            return read_result::read_failed;
        }
        // 0 is the end of the data; a hole (OV_HOLE), a bad link and every other error stop the reading alike,
        // so the count falls short and the track fails instead of skipping over the damage.
        if (got <= 0 || static_cast<unsigned long>(got) > room) {
            return got == OV_HOLE ? read_result::hole : read_result::damaged;
        }
        const auto frames = static_cast<std::uint32_t>(got);
        pack_pcm16(pcm, channels, frames, buffer + total);
        total += frames * frame;
    }
    return read_result::filled;
}

std::uint64_t track_decoder::bytes_read() const noexcept
{
    return state_ ? state_->bytes->delivered() : 0;
}

bool track_decoder::read_failed() const noexcept
{
    if (state_ && state_->bytes->failed()) {
        read_error_ = state_->bytes->error();
        return true;
    }
    return read_error_.has_value();
}

bool track_decoder::starved() const noexcept
{
    return starved_ || (state_ && state_->source.starved);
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

}  // namespace kelvane
