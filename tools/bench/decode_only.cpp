// kelvane_bench_decode TRACK.ogg...: the decode that no design avoids. Each track is read into memory and
// decoded through vorbisfile into one buffer that serves every track; nothing is written anywhere.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace {

struct memory_source {
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
};

std::size_t source_read(void* out, std::size_t size, std::size_t count, void* data)
{
    auto& source = *static_cast<memory_source*>(data);
    const std::size_t wanted = size * count;
    const std::size_t delivered = std::min(wanted, source.size - source.position);
    std::memcpy(out, source.bytes + source.position, delivered);
    source.position += delivered;
    return size == 0 ? 0 : delivered / size;
}

int source_seek(void* data, ogg_int64_t offset, int whence)
{
    auto& source = *static_cast<memory_source*>(data);
    const auto base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<ogg_int64_t>(source.position)
                                                                    : static_cast<ogg_int64_t>(source.size);
    const ogg_int64_t target = base + offset;
    if (target < 0 || target > static_cast<ogg_int64_t>(source.size)) {
        return -1;
    }
    source.position = static_cast<std::size_t>(target);
    return 0;
}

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
        size = static_cast<std::size_t>(length);
        bytes.reset(new unsigned char[size == 0 ? 1 : size]);
        good = std::fread(bytes.get(), 1, size, file) == size;
    }
    std::fclose(file);
    return good;
}

// Opens the track and gives its PCM byte count (16-bit samples); the caller clears the handle.
bool open_track(memory_source& source, OggVorbis_File& file, std::size_t& pcm_bytes)
{
    if (ov_open_callbacks(&source, &file, nullptr, 0, callbacks) < 0) {
        return false;
    }
    const vorbis_info* info = ov_info(&file, -1);
    const ogg_int64_t frames = ov_pcm_total(&file, -1);
    if (info == nullptr || frames < 0) {
        ov_clear(&file);
        return false;
    }
    pcm_bytes = static_cast<std::size_t>(frames) * static_cast<std::size_t>(info->channels) * 2;
    return true;
}

// Reads the track at path into bytes and opens it over source.
bool load_track(const char* path, std::unique_ptr<unsigned char[]>& bytes, memory_source& source,
                OggVorbis_File& file, std::size_t& pcm_bytes)
{
    if (!read_whole(path, bytes, source.size)) {
        return false;
    }
    source.bytes = bytes.get();
    return open_track(source, file, pcm_bytes);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: kelvane_bench_decode TRACK.ogg...\n", stderr);
        return 2;
    }
    // One buffer for every track, grown to the longest: its pages are faulted in once, so what is left is
    // the decode that no design avoids.
    std::unique_ptr<char[]> pcm;
    std::size_t pcm_capacity = 0;
    for (int i = 1; i < argc; ++i) {
        std::unique_ptr<unsigned char[]> bytes;
        memory_source source;
        OggVorbis_File file;
        std::size_t pcm_bytes = 0;
        if (!load_track(argv[i], bytes, source, file, pcm_bytes)) {
            std::fprintf(stderr, "kelvane_bench_decode: cannot open %s\n", argv[i]);
            return 1;
        }
        if (pcm_bytes > pcm_capacity || !pcm) {
            pcm.reset();
            pcm_capacity = pcm_bytes == 0 ? 1 : pcm_bytes;
            pcm.reset(new char[pcm_capacity]);
        }
        std::size_t total = 0;
        while (total < pcm_bytes) {
            int bitstream = 0;
            const int asked = static_cast<int>(std::min<std::size_t>(pcm_bytes - total, 1u << 30));
            const long got = ov_read(&file, pcm.get() + total, asked, 0, 2, 1, &bitstream);
            if (got <= 0) {
                break;
            }
            total += static_cast<std::size_t>(got);
        }
        ov_clear(&file);
        if (total != pcm_bytes) {
            std::fprintf(stderr, "kelvane_bench_decode: %s decodes short\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
