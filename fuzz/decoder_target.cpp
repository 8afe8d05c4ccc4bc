// Fuzz target: arbitrary bytes as an extracted track, decoded as the conversion decodes it: on a thread with the
// large stack, through the seekable memory callbacks, into PCM storage kept from input to input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/memory_stream.h"
#include "audio/pcm_buffer.h"
#include "audio/track_decoder.h"
#include "driver/large_stack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kelvane;
    static pcm_buffer storage;
    memory_stream stream;
    stream.append(data, size);
    large_stack_thread thread;
    std::string error;
    const bool started = thread.start(
        [&] {
            std::uint32_t pcm_bytes = 0;
            (void)decode_track(stream, storage, pcm_bytes);
        },
        error);
    if (!started) {
        __builtin_trap();  // the tool refuses to decode without the large stack, and so does the target
    }
    thread.join();
    return 0;
}
