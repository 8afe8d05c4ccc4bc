// Fuzz target: arbitrary bytes as an extracted loop-point entry.
#include <cstddef>
#include <cstdint>

#include "core/memory_stream.h"
#include "audio/loop_points.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kelvane;
    memory_stream stream;
    stream.append(data, size);
    loop_points points;
    (void)read_loop_points(stream, static_cast<std::uint32_t>(size), points);
    return 0;
}
