// Fuzz target: arbitrary bytes as a track, read by the decoder's memory estimate and by the stream scan, the
// scan on a thread with the large stack (libvorbis sets up the codebooks on the stack, as the bytes claim them).
#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/decoder_estimate.h"
#include "audio/stream_scan.h"
#include "driver/large_stack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kelvane;
    (void)estimate_decoder_memory(data, size);
    large_stack_thread thread;
    std::string error;
    const bool started = thread.start(
        [&] {
            stream_shape shape;
            (void)scan_stream(data, size, shape);
        },
        error);
    if (!started) {
        __builtin_trap();  // the scan, like a decode, runs only on the large stack
    }
    thread.join();
    return 0;
}
