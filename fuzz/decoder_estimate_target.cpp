// Fuzz target: the decoder estimate as a bound. Arbitrary bytes as a track: the heap that vorbisfile's open and a
// decode of it take is counted (every allocation on the decoding thread, at the size glibc gives it), and the
// target traps when that peak is above the estimate, or when vorbisfile opens a stream whose first link's headers
// the estimate did not find whole.
#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/decoder_estimate.h"
#include "audio/stream_callbacks.h"
#include "core/byte_cursor.h"
#include "driver/large_stack.h"
#include "tools/heap_count/heap_count.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace {

// Inputs whose estimate is above this are not opened: the fuzzer's own memory limits lie not far above it.
constexpr std::uint64_t most_opened_bytes = std::uint64_t{512} << 20;
// A decode reads this much PCM at most, from the start and again from the middle after a seek: the heap's peak
// comes with the first packets of each link, and a few megabytes reach every link of an input of this size.
constexpr std::size_t most_pcm_bytes = std::size_t{4} << 20;
constexpr int most_reads = 4096;

const ov_callbacks callbacks = {kelvane::stream_read, kelvane::stream_seek, kelvane::stream_close,
                                kelvane::stream_tell};

// Opens the bytes as the decoder does and decodes some of them; whether vorbisfile opened them.
bool open_and_decode(const std::uint8_t* data, std::size_t size)
{
    kelvane::memory_bytes bytes(data, size);
    kelvane::stream_source source{bytes};
    OggVorbis_File file;
    if (ov_open_callbacks(&source, &file, nullptr, 0, callbacks) < 0) {
        return false;
    }
    static char pcm[1 << 14];
    int reads = 0;
    const auto decode = [&] {
        for (std::size_t done = 0; done < most_pcm_bytes && reads < most_reads; ++reads) {
            int link = 0;
            const long got = ov_read(&file, pcm, sizeof pcm, 0, 2, 1, &link);
            if (got == OV_HOLE) {
                continue;  // the decode goes on past a hole, so that what follows is reached too
            }
            if (got <= 0) {
                return;
            }
            done += static_cast<std::size_t>(got);
        }
    };
    decode();
    const ogg_int64_t total = ov_pcm_total(&file, -1);
    if (total > 1 && ov_pcm_seek(&file, total / 2) == 0) {
        decode();
    }
    ov_clear(&file);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kelvane;
    const decoder_estimate estimate = estimate_decoder_memory(data, size);
    if (estimate.kind != estimate_kind::known || estimate.heap_bytes > most_opened_bytes) {
        return 0;  // counted as more than any budget, never decoded, or more than the target may take
    }
    bool opened = false;
    std::int64_t peak = 0;
    large_stack_thread thread;
    std::string error;
    const bool started = thread.start(
        [&] {
            heap_count::start_on_this_thread();
            opened = open_and_decode(data, size);
            peak = heap_count::stop_on_this_thread();
        },
        error);
    if (!started) {
        __builtin_trap();  // a decode runs only on the large stack
    }
    thread.join();
    if (opened && !estimate.headers_whole) {
        __builtin_trap();  // vorbisfile found headers that the estimate did not
    }
    if (static_cast<std::uint64_t>(peak) > estimate.heap_bytes) {
        __builtin_trap();  // the decoder took more than its estimate
    }
    return 0;
}
