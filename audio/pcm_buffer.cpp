// pcm_buffer over the system's pages: grows by a new mapping, shrinks its resident part by discarding pages.
#include "audio/pcm_buffer.h"

#include <cstdint>

#include "platform/platform.h"

namespace kelvane {
namespace {

// False when the rounded length does not fit a size_t.
bool whole_pages(std::size_t length, std::size_t& rounded)
{
    const std::size_t page = platform::page_size();
    if (length > SIZE_MAX - (page - 1)) {
        return false;
    }
    rounded = (length + page - 1) / page * page;
    return true;
}

}  // namespace

pcm_buffer::~pcm_buffer()
{
    unmap();
}

void pcm_buffer::unmap() noexcept
{
    if (bytes_ != nullptr) {
        platform::unmap_pages(bytes_, capacity_);
    }
    bytes_ = nullptr;
    capacity_ = 0;
    touched_ = 0;
}

char* pcm_buffer::reserve(std::size_t length)
{
    std::size_t needed = 0;
    if (!whole_pages(length == 0 ? 1 : length, needed)) {
        return nullptr;
    }
    if (needed > capacity_) {
        // The old pages go first, so that two tracks' PCM are never held at once.
        unmap();
        void* mapping = platform::map_pages(needed);
        if (mapping == nullptr) {
            return nullptr;
        }
        bytes_ = static_cast<char*>(mapping);
        capacity_ = needed;
    } else if (needed < touched_) {
        // A shorter track: the pages past it would stay resident for nothing.
        platform::discard_pages(bytes_ + needed, touched_ - needed);
    }
    touched_ = needed;
    return bytes_;
}

void pcm_buffer::release() noexcept
{
    if (bytes_ != nullptr && touched_ != 0) {
        platform::discard_pages(bytes_, touched_);
        touched_ = 0;
    }
}

}  // namespace kelvane
