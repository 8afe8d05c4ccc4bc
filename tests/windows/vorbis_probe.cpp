// The toolchain probe: encodes the fixture tone with libvorbisenc and decodes a stream with vorbisfile, the way
// the product's decoder reads one. Built for Linux and for Windows, so that the two decodes can be compared.
//   vorbis_probe encode CHANNELS RATE FRAMES SERIAL OUT   the fixture tone, as the tests encode it
//   vorbis_probe chain FIRST SECOND OUT                  two streams one after the other
//   vorbis_probe decode IN OUT                           16-bit signed little-endian PCM of every link
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/fixtures/vorbis_encoder.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace {

std::string read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        throw std::runtime_error("cannot open " + path);
    }
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        throw std::runtime_error("cannot read " + path);
    }
    return bytes;
}

// Binary mode: on Windows a text-mode stream would turn every byte 0A of the PCM into 0D 0A.
void write_bytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// The stream bytes and a read position, read by vorbisfile through the callbacks below.
struct byte_source {
    const std::string* bytes = nullptr;
    std::size_t position = 0;
};

std::size_t source_read(void* buffer, std::size_t size, std::size_t count, void* data)
{
    auto* source = static_cast<byte_source*>(data);
    if (size == 0) {
        return 0;
    }
    const std::size_t left = source->bytes->size() - source->position;
    const std::size_t items = std::min(count, left / size);
    std::memcpy(buffer, source->bytes->data() + source->position, items * size);
    source->position += items * size;
    return items;
}

int source_seek(void* data, ogg_int64_t offset, int whence)
{
    auto* source = static_cast<byte_source*>(data);
    const auto length = static_cast<ogg_int64_t>(source->bytes->size());
    ogg_int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = static_cast<ogg_int64_t>(source->position);
    } else if (whence == SEEK_END) {
        base = length;
    } else if (whence != SEEK_SET) {
        return -1;
    }
    if (offset < -base || offset > length - base) {
        return -1;
    }
    source->position = static_cast<std::size_t>(base + offset);
    return 0;
}

long source_tell(void* data) { return static_cast<long>(static_cast<byte_source*>(data)->position); }

std::string decode(const std::string& ogg)
{
    const ov_callbacks callbacks = {source_read, source_seek, nullptr, source_tell};
    byte_source source{&ogg, 0};
    OggVorbis_File file;
    if (ov_open_callbacks(&source, &file, nullptr, 0, callbacks) < 0) {
        throw std::runtime_error("vorbisfile refuses the stream");
    }
    std::string pcm;
    std::vector<char> buffer(4096);
    for (;;) {
        int link = 0;
        const long got = ov_read(&file, buffer.data(), static_cast<int>(buffer.size()), 0, 2, 1, &link);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            ov_clear(&file);
            throw std::runtime_error("vorbisfile fails inside the stream");
        }
        pcm.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ov_clear(&file);
    return pcm;
}

int run(const std::vector<std::string>& args)
{
    if (args.size() == 6 && args[0] == "encode") {
        write_bytes(args[5], kelvane::fixtures::encode_tone(std::stoi(args[1]), std::stol(args[2]),
                                                            std::stoll(args[3]), std::stoi(args[4])));
        return 0;
    }
    if (args.size() == 4 && args[0] == "chain") {
        write_bytes(args[3], kelvane::fixtures::chain_links(read_bytes(args[1]), read_bytes(args[2])));
        return 0;
    }
    if (args.size() == 3 && args[0] == "decode") {
        write_bytes(args[2], decode(read_bytes(args[1])));
        return 0;
    }
    std::fputs("usage: vorbis_probe encode CHANNELS RATE FRAMES SERIAL OUT | chain FIRST SECOND OUT | "
               "decode IN OUT\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorbis_probe: %s\n", e.what());
        return 1;
    }
}
