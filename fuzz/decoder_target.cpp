// Fuzz target: arbitrary bytes as an extracted track, decoded as the conversion decodes it whole: on a thread
// with the large stack, through the memory callbacks, piece by piece through one buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/track_decoder.h"
#include "driver/large_stack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kelvane;
    large_stack_thread thread;
    std::string error;
    const bool started = thread.start(
        [&] {
            track_decoder decoder;
            if (decoder.open(data, size) != open_result::opened) {
                return;
            }
            std::vector<char> buffer(std::size_t{1} << 16);
            for (std::uint32_t left = decoder.pcm_length(); left != 0;) {
                const auto step = static_cast<std::uint32_t>(left < buffer.size() ? left : buffer.size());
                if (decoder.read_pcm(buffer.data(), step) != read_result::filled) {
                    return;
                }
                left -= step;
            }
        },
        error);
    if (!started) {
        __builtin_trap();  // the tool refuses to decode without the large stack, and so does the target
    }
    thread.join();
    return 0;
}
