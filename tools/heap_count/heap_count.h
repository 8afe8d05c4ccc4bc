// heap_count: the heap that one thread's work takes, at the size glibc gives each block. A program that links it
// replaces malloc, calloc, realloc and free for every library in its process (glibc's own entry points behind
// them); in a sanitizer build, whose runtime owns the allocator, the sanitizers' allocation hooks count instead.
#pragma once

#include <cstdint>

namespace kelvane::heap_count {

// The calling thread's allocations and releases count from here on, from zero.
void start_on_this_thread();
// Ends the count on the calling thread; the most it held at once above where it started.
[[nodiscard]] std::int64_t stop_on_this_thread() noexcept;

}  // namespace kelvane::heap_count
