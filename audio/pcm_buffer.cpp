// pcm_buffer over mmap: grows by a new mapping, shrinks its resident part with MADV_DONTNEED.
#include "audio/pcm_buffer.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace kelvane {
namespace {

std::size_t page_size()
{
    static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// False when the rounded length does not fit a size_t.
bool whole_pages(std::size_t length, std::size_t& rounded)
{
    const std::size_t page = page_size();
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
        munmap(bytes_, capacity_);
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
        void* mapping = mmap(nullptr, needed, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) {
            return nullptr;
        }
        bytes_ = static_cast<char*>(mapping);
        capacity_ = needed;
        // Huge pages take a 512th of the faults where the system allows them; advice only.
        static_cast<void>(madvise(bytes_, capacity_, MADV_HUGEPAGE));
    } else if (needed < touched_) {
        // A shorter track: the pages past it would stay resident for nothing.
        static_cast<void>(madvise(bytes_ + needed, touched_ - needed, MADV_DONTNEED));
    }
    touched_ = needed;
    return bytes_;
}

void pcm_buffer::release() noexcept
{
    if (bytes_ != nullptr && touched_ != 0) {
        static_cast<void>(madvise(bytes_, touched_, MADV_DONTNEED));
        touched_ = 0;
    }
}

}  // namespace kelvane
