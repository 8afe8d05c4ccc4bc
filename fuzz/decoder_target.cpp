// Fuzz target: arbitrary bytes as an extracted track, decoded through the seekable memory callbacks into a
// sink on /dev/null.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "archive/memory_stream.h"
#include "audio/pcm_sink.h"
#include "audio/track_decoder.h"

namespace {

kelvane::pcm_sink& null_sink()
{
    static kelvane::pcm_sink sink;
    static const bool opened = sink.open("/dev/null");
    if (!opened) {
        throw std::runtime_error("/dev/null cannot be opened");
    }
    return sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kelvane;
    memory_stream stream;
    stream.append(data, size);
    std::uint32_t pcm_bytes = 0;
    (void)decode_track(stream, null_sink(), pcm_bytes);
    return 0;
}
