// memory_track over vorbisfile's callbacks on a memory source; count_usable_cpus over sched_getaffinity.
#include "tools/bench/memory_track.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "audio/pcm_packing.h"

namespace kelvane::bench {
namespace {

std::size_t source_read(void* out, std::size_t size, std::size_t count, void* data)
{
    auto& source = *static_cast<memory_source*>(data);
    if (size == 0) {
        return 0;
    }
    const std::size_t wanted = size * count;
    // The position never passes the size, since reads advance by at most the remainder and seeks
    // refuse anything beyond, so this unsigned subtraction cannot wrap. At the end it gives 0,
    // which vorbisfile takes as end of file.
    const std::size_t delivered = std::min(wanted, source.size - source.position);
    std::memcpy(out, source.bytes + source.position, delivered);
    source.position += delivered;
    return delivered / size;
}

int source_seek(void* data, ogg_int64_t offset, int whence)
{
    auto& source = *static_cast<memory_source*>(data);
    const auto base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<ogg_int64_t>(source.position)
                                                                    : static_cast<ogg_int64_t>(source.size);
    const ogg_int64_t target = base + offset;
    // A target equal to the size is allowed: vorbisfile seeks to the end and asks source_tell for
    // the length. With 1000 bytes, SEEK_END and -100 give 900; a refused seek leaves the position
    // as it was.
    if (target < 0 || target > static_cast<ogg_int64_t>(source.size)) {
        return -1;
    }
    source.position = static_cast<std::size_t>(target);
    return 0;
}

// ov_clear calls this, but the bytes belong to the memory_track, so nothing is freed here.
int source_close(void*)
{
    return 0;
}

long source_tell(void* data)
{
    return static_cast<long>(static_cast<memory_source*>(data)->position);
}

const ov_callbacks callbacks = {source_read, source_seek, source_close, source_tell};

// The whole file in a buffer that is not zero-filled first, like an extraction.
bool read_whole(const char* path, std::unique_ptr<unsigned char[]>& bytes, std::size_t& size)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    bool good = std::fseek(file, 0, SEEK_END) == 0;
    const long length = good ? std::ftell(file) : -1;
    good = length >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
    if (good) {
        const auto count = static_cast<std::size_t>(length);
        // Without throwing: the parallel limit loads on threads that have no way to pass an exception on.
        std::unique_ptr<unsigned char[]> read(new (std::nothrow) unsigned char[count == 0 ? 1 : count]);
        good = read && std::fread(read.get(), 1, count, file) == count;
        if (good) {
            // The caller's buffer and size change only once the whole file has been read.
            bytes = std::move(read);
            size = count;
        }
    }
    std::fclose(file);
    return good;
}

}  // namespace

memory_track::~memory_track()
{
    release();
}

bool memory_track::load(const char* path)
{
    // A track may be loaded again: the old handle must go before the buffer it reads from is
    // replaced.
    release();
    if (!read_whole(path, bytes_, source_.size)) {
        return false;
    }
    source_.bytes = bytes_.get();
    source_.position = 0;
    // After a failed open, open_ stays false, so release does not clear a handle that was never
    // opened.
    if (ov_open_callbacks(&source_, &file_, nullptr, 0, callbacks) < 0) {
        return false;
    }
    open_ = true;
    const vorbis_info* info = ov_info(&file_, -1);
    const ogg_int64_t frames = ov_pcm_total(&file_, -1);
    if (info == nullptr || frames < 0 || info->channels < 1) {
        release();
        return false;
    }
    channels_ = static_cast<unsigned>(info->channels);
    // For example, 44100 stereo frames give 44100 * 2 * 2 = 176400 bytes.
    pcm_bytes_ = static_cast<std::size_t>(frames) * channels_ * 2;
    return true;
}

// Works once per load, because it decodes from where the handle stands and does not seek back to
// the start.
bool memory_track::decode_into(char* out, packing by)
{
    if (!open_) {
        return false;
    }
    const std::size_t frame_bytes = std::size_t{channels_} * 2;
    std::size_t total = 0;
    // One call usually returns far fewer frames than asked for, so the loop goes on until the
    // claimed size is reached; frames past it are not read.
    while (total < pcm_bytes_) {
        // Whole frames, at most 2^30 bytes a read (the calls count in int).
        const std::size_t frames = std::min<std::size_t>(pcm_bytes_ - total, std::size_t{1} << 30) / frame_bytes;
        int bitstream = 0;
        long got = 0;
        if (by == packing::ov_read) {
            // The arguments 0, 2, 1 ask for little-endian, 16-bit, signed samples.
            got = ov_read(&file_, out + total, static_cast<int>(frames * frame_bytes), 0, 2, 1, &bitstream);
        } else {
            float** pcm = nullptr;
            got = ov_read_float(&file_, &pcm, static_cast<int>(frames), &bitstream);
            if (got > 0) {
                kelvane::pack_pcm16(pcm, channels_, static_cast<std::size_t>(got), out + total);
                // ov_read_float counts frames and ov_read bytes: 1024 stereo frames become 4096.
                got *= static_cast<long>(frame_bytes);
            }
        }
        // Both the end of the stream (0) and a decoding error (negative) stop here, leaving total
        // short.
        if (got <= 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
    }
    return total == pcm_bytes_;
}

void memory_track::release()
{
    // The handle is cleared while the bytes still exist; open_ makes repeated calls harmless.
    if (open_) {
        ov_clear(&file_);
        open_ = false;
    }
    bytes_.reset();
    source_ = {};
    channels_ = 0;
    pcm_bytes_ = 0;
}

unsigned count_usable_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&set);
    // Never 0, as callers size their thread pool and divide by this count.
    return count < 1 ? 1 : static_cast<unsigned>(count);
}

}  // namespace kelvane::bench
