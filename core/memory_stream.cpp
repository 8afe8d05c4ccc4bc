// memory_stream: growth, reads and seeks over the written bytes.
#include "core/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace kelvane {

// Writes go through extend, which makes room here before it hands out the end of the block. Growth
// moves the bytes to a new block, so pointers taken earlier from data() or extend() no longer
// hold. Reads and seeks stay within size_ and never reach the spare capacity.
void memory_stream::reserve_for(std::size_t extra)
{
    if (extra > std::numeric_limits<std::size_t>::max() - size_) {
        throw std::bad_alloc();
    }
    const std::size_t needed = size_ + extra;
    if (needed <= capacity_) {
        return;
    }
    // The first block is exactly the size asked for: an extraction is usually the stream's only write.
    std::size_t grown = capacity_ == 0 ? needed : std::max(needed, capacity_ + capacity_ / 2);
    // Allocated before any member changes, so a throw leaves the stream as it was.
    std::unique_ptr<unsigned char[]> larger(new unsigned char[grown]);
    if (size_ != 0) {
        std::memcpy(larger.get(), bytes_.get(), size_);
    }
    bytes_ = std::move(larger);
    capacity_ = grown;
}

void memory_stream::append(const void* bytes, std::size_t count)
{
    if (count == 0) {
        return;
    }
    // bytes must not point into this stream: extend may free the old block before the copy.
    std::memcpy(extend(count), bytes, count);
}

unsigned char* memory_stream::extend(std::size_t count)
{
    reserve_for(count);
    unsigned char* start = bytes_.get() + size_;
    size_ += count;
    return start;
}

void memory_stream::truncate(std::size_t new_size) noexcept
{
    size_ = std::min(size_, new_size);
    // A position left past the new end would make size - position wrap in the next read.
    position_ = std::min(position_, size_);
}

std::size_t memory_stream::read(void* out, std::size_t count) noexcept
{
    return read_at_position(bytes_.get(), size_, position_, error_, out, count);
}

bool memory_stream::seek(std::int64_t offset, origin from) noexcept
{
    return seek_position(size_, position_, error_, offset, from);
}

}  // namespace kelvane
