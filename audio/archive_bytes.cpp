// archive_bytes over the archive's positioned entry reads: the read-ahead buffer, the reading contract, and the
// failure that ends every later read.
#include "audio/archive_bytes.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kelvane {

archive_bytes::archive_bytes(const archive_reader& reader, std::size_t position, std::size_t size)
    : reader_(reader), entry_(position), size_(size), buffer_(new unsigned char[archive_read_ahead_bytes])
{
}

bool archive_bytes::fill()
{
    buffer_at_ = position_;
    buffer_bytes_ = 0;
    const std::size_t wanted = std::min(archive_read_ahead_bytes, size_ - position_);
    const entry_read got = read_entry_at(reader_, entry_, position_, buffer_.get(), wanted);
    buffer_bytes_ = got.bytes;
    if (got.failed || got.bytes < wanted) {
        failed_ = true;
        error_ = got.error;
        return false;
    }
    return true;
}

std::size_t archive_bytes::read(void* out, std::size_t count)
{
    if (error_state_) {
        return 0;
    }
    auto* next = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    const std::size_t wanted = std::min(count, size_ - position_);
    while (done < wanted && !failed_) {
        if (position_ < buffer_at_ || position_ >= buffer_at_ + buffer_bytes_) {
            if (!fill() && buffer_bytes_ == 0) {
                break;
            }
        }
        const std::size_t from = position_ - buffer_at_;
        const std::size_t step = std::min(wanted - done, buffer_bytes_ - from);
        std::memcpy(next + done, buffer_.get() + from, step);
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
