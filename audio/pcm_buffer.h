// pcm_buffer: the storage of one track's PCM, kept from track to track so that its pages serve the next.
#pragma once

#include <cstddef>

namespace kelvane {

// A fresh anonymous mapping costs a kernel zero-fill of every page at first touch; a whole track's PCM is
// hundreds of MiB, so the pages are reused instead. Pages past the current track's length are given back to
// the kernel, so the resident part is never more than one track's PCM. Storage is never zero-filled by us.
class pcm_buffer {
public:
    pcm_buffer() = default;
    ~pcm_buffer();
    pcm_buffer(const pcm_buffer&) = delete;
    pcm_buffer& operator=(const pcm_buffer&) = delete;

    // Storage for length bytes, or null when it cannot be had (a length whose whole pages do not fit a size_t
    // included). Valid until the next call or destruction.
    [[nodiscard]] char* reserve(std::size_t length);
    // The track's PCM is written: its pages go back to the system at once. Kept until the system asked for them,
    // they would make the page cache that takes the written PCM draw on memory that must first be zeroed.
    void release() noexcept;
    // The storage of the last reserve(); null before the first.
    [[nodiscard]] char* data() const noexcept { return bytes_; }

private:
    void unmap() noexcept;

    char* bytes_ = nullptr;
    std::size_t capacity_ = 0;  // the mapping's length, whole pages
    std::size_t touched_ = 0;   // the pages that may be resident: up to the last reserved length
};

}  // namespace kelvane
