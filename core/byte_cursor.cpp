// byte_cursor: reads and seeks by the contract that memory_stream shares.
#include "core/byte_cursor.h"

#include <algorithm>
#include <cstring>

namespace kelvane {

// Both free functions work on a position and an error flag passed by reference, so each stream
// keeps its own state while the arithmetic is shared. A read that falls short still copies what is
// left before it raises the flag. A seek works even with the flag set, and leaves it set.
std::size_t read_at_position(const unsigned char* data, std::size_t size, std::size_t& position, bool& error,
                             void* out, std::size_t count) noexcept
{
    if (error) {
        return 0;
    }
    // position never exceeds size, so the subtraction cannot wrap: with size 10, position 8 and
    // count 5, 2 bytes are delivered.
    const std::size_t delivered = std::min(count, size - position);
    if (delivered != 0) {
        std::memcpy(out, data + position, delivered);
        position += delivered;
    }
    if (delivered < count) {
        error = true;
    }
    return delivered;
}

bool seek_position(std::size_t size, std::size_t& position, bool& error, std::int64_t offset,
                   stream_origin from) noexcept
{
    // Sizes stay far below 2^63 (they come from 32-bit entry sizes), so the origin fits a signed value.
    std::int64_t base = 0;
    switch (from) {
    case stream_origin::start: base = 0; break;
    case stream_origin::current: base = static_cast<std::int64_t>(position); break;
    case stream_origin::end: base = static_cast<std::int64_t>(size); break;
    }
    // A forward offset is compared with the room left, since base + offset could overflow: at base
    // 8 of 10, 2 is accepted and 3 refused.
    const bool refused = offset < 0 ? base + offset < 0 : offset > static_cast<std::int64_t>(size) - base;
    if (refused) {
        error = true;
        return false;
    }
    position = static_cast<std::size_t>(base + offset);
    return true;
}

std::size_t byte_cursor::read(void* out, std::size_t count) noexcept
{
    const std::size_t delivered = read_at_position(data_, size_, position_, error_, out, count);
    delivered_ += delivered;
    return delivered;
}

bool byte_cursor::seek(std::int64_t offset, stream_origin from) noexcept
{
    return seek_position(size_, position_, error_, offset, from);
}

}  // namespace kelvane
