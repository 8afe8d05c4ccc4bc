// heap_count: the interposed allocator (or the sanitizers' hooks) and the one thread's count.
#include "tools/heap_count/heap_count.h"

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELVANE_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KELVANE_SANITIZER_ALLOCATOR 1
#endif
#endif
#ifndef KELVANE_SANITIZER_ALLOCATOR
#define KELVANE_SANITIZER_ALLOCATOR 0
#endif

namespace {

// Only the thread that counts, and only while it does; the totals are that thread's alone.
thread_local bool counting = false;
thread_local std::int64_t heap_now = 0;
thread_local std::int64_t heap_peak = 0;

void note_allocated(std::int64_t bytes)
{
    if (counting) {
        heap_now += bytes;
        if (heap_now > heap_peak) {
            heap_peak = heap_now;
        }
    }
}

void note_freed(std::int64_t bytes)
{
    if (counting) {
        heap_now -= bytes;
    }
}

}  // namespace

#if KELVANE_SANITIZER_ALLOCATOR
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
}

namespace {

// What glibc's malloc hands out for a request: chunks of 16 bytes with 8 of them its own, 24 usable at least, and
// whole pages from 128 KiB on (each a mapping of its own).
std::int64_t glibc_usable(std::size_t size)
{
    constexpr std::size_t mapped_from = std::size_t{128} << 10;
    constexpr std::size_t page = 4096;
    if (size >= mapped_from) {
        return static_cast<std::int64_t>((size + 16 + page - 1) / page * page - 16);
    }
    return size <= 24 ? 24 : static_cast<std::int64_t>(((size + 8 + 15) & ~std::size_t{15}) - 8);
}

void on_malloc(const volatile void* block, std::size_t size)
{
    if (block != nullptr) {
        note_allocated(glibc_usable(size));
    }
}

void on_free(const volatile void* block)
{
    if (block != nullptr && counting) {
        note_freed(glibc_usable(__sanitizer_get_allocated_size(block)));
    }
}

void install_counting()
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    if (!installed) {
        __builtin_trap();  // nothing would be counted
    }
}

}  // namespace
#else
#include <malloc.h>

// glibc's own entry points, under the names it exports them by; the program's definitions below come first for
// every library in the process, libvorbis included.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size) noexcept
{
    void* block = __libc_malloc(size);
    if (block != nullptr) {
        note_allocated(static_cast<std::int64_t>(malloc_usable_size(block)));
    }
    return block;
}

void* calloc(std::size_t count, std::size_t size) noexcept
{
    void* block = __libc_calloc(count, size);
    if (block != nullptr) {
        note_allocated(static_cast<std::int64_t>(malloc_usable_size(block)));
    }
    return block;
}

void* realloc(void* block, std::size_t size) noexcept
{
    const std::int64_t before = block != nullptr ? static_cast<std::int64_t>(malloc_usable_size(block)) : 0;
    void* moved = __libc_realloc(block, size);
    if (moved != nullptr || size == 0) {
        note_freed(before);
        if (moved != nullptr) {
            note_allocated(static_cast<std::int64_t>(malloc_usable_size(moved)));
        }
    }
    return moved;
}

void free(void* block) noexcept
{
    if (block != nullptr) {
        note_freed(static_cast<std::int64_t>(malloc_usable_size(block)));
    }
    __libc_free(block);
}
}

namespace {

void install_counting() {}

}  // namespace
#endif

namespace kelvane::heap_count {

void start_on_this_thread()
{
    install_counting();
    heap_now = 0;
    heap_peak = 0;
    counting = true;
}

std::int64_t stop_on_this_thread() noexcept
{
    counting = false;
    return heap_peak;
}

}  // namespace kelvane::heap_count
