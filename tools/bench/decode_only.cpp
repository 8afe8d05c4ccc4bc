// kelvane_bench_decode [--ov-read] TRACK.ogg...: the decode that no design avoids. Each track is read into memory
// and decoded through vorbisfile into one buffer that serves every track; nothing is written anywhere. The PCM
// is packed as kelvane packs it, or with --ov-read by ov_read, the library's own packing.
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/bench/memory_track.h"

int main(int argc, char** argv)
{
    int first = 1;
    kelvane::bench::packing by = kelvane::bench::packing::kelvane;
    if (argc > 1 && std::strcmp(argv[1], "--ov-read") == 0) {
        by = kelvane::bench::packing::ov_read;
        first = 2;
    }
    if (argc <= first) {
        std::fputs("usage: kelvane_bench_decode [--ov-read] TRACK.ogg...\n", stderr);
        return 2;
    }
    // One buffer for every track, grown to the longest: its pages are faulted in once, so what is left is
    // the decode that no design avoids.
    std::unique_ptr<char[]> pcm;
    std::size_t pcm_capacity = 0;
    for (int i = first; i < argc; ++i) {
        kelvane::bench::memory_track track;
        if (!track.load(argv[i])) {
            std::fprintf(stderr, "kelvane_bench_decode: cannot open %s\n", argv[i]);
            return 1;
        }
        if (track.pcm_bytes() > pcm_capacity || !pcm) {
            pcm.reset();
            pcm_capacity = track.pcm_bytes() == 0 ? 1 : track.pcm_bytes();
            pcm.reset(new char[pcm_capacity]);
        }
        if (!track.decode_into(pcm.get(), by)) {
            std::fprintf(stderr, "kelvane_bench_decode: %s decodes short\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
