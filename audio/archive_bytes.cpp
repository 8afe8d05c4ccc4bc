// archive_bytes over the archive's positioned entry reads: the read-ahead buffer, the reading contract, and the
// failure that ends every later read.
#include "audio/archive_bytes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

namespace kelvane {

archive_bytes::archive_bytes(const archive_reader& reader, std::size_t position, std::size_t size)
    : reader_(reader), entry_(position), size_(size), window_(reader, position, archive_read_ahead_bytes, size)
{
}

std::size_t archive_bytes::read(void* out, std::size_t count)
{
    if (error_state_) {
        return 0;
    }
    auto* next = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    const std::size_t wanted = position_ < size_ ? std::min(count, size_ - position_) : 0;
    // Once a read of the file failed, nothing more is read: what came before it was delivered.
    while (done < wanted && !window_.failed()) {
        const std::span<const unsigned char> bytes = window_.view_ahead(position_, 1);
        const std::size_t step = std::min(wanted - done, bytes.size());
        if (step == 0) {
            break;
        }
        std::memcpy(next + done, bytes.data(), step);
        done += step;
        position_ += step;
    }
    delivered_ += done;
    if (done < count) {
        error_state_ = true;
    }
    return done;
}

bool archive_bytes::seek(std::int64_t offset, stream_origin from)
{
    return seek_position(size_, position_, error_state_, offset, from);
}

std::unique_ptr<stream_bytes> archive_bytes::fresh() const
{
    try {
        return std::make_unique<archive_bytes>(reader_, entry_, size_);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace kelvane
