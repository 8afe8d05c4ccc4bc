// The line reader: one scan for the line feed over the stream's bytes, then reads that consume the line.
#include "musiclist/list_lines.h"

#include <cstddef>
#include <cstring>

namespace kelvane {

bool read_list_line(memory_stream& stream, std::string& line)
{
    const std::size_t start = stream.tell();
    const std::size_t available = stream.size() - start;
    const void* feed = available == 0 ? nullptr : std::memchr(stream.data() + start, '\n', available);
    const std::size_t length =
        feed == nullptr ? available : static_cast<std::size_t>(static_cast<const unsigned char*>(feed) -
                                                               (stream.data() + start));
    line.resize(length);
    line.resize(stream.read(line.data(), length));
    if (feed == nullptr) {
        return false;
    }
    char consumed = 0;
    return stream.read(&consumed, 1) == 1;
}

}  // namespace kelvane
