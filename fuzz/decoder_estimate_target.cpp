// Fuzz target: the decoder estimate as a bound. Arbitrary bytes as a track: the heap that vorbisfile's open and a
// decode of it take is counted (every allocation on the decoding thread, at the size glibc gives it), and the
// target traps when that peak is above the estimate, or when vorbisfile opens a stream whose first link's headers
// the estimate did not find whole.
#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/decoder_estimate.h"
#include "audio/stream_callbacks.h"
#include "core/byte_cursor.h"
#include "driver/large_stack.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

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

// Only the thread that opens and decodes counts, and only while it does.
thread_local bool counting = false;
std::int64_t heap_now = 0;
std::int64_t heap_peak = 0;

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
// The sanitizers own the allocator; they call these hooks on every allocation and release.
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

void start_counting()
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

void start_counting() {}

}  // namespace
#endif

namespace {

// Inputs whose estimate is above this are not opened: the fuzzer's own memory limits lie not far above it.
constexpr std::uint64_t most_opened_bytes = std::uint64_t{512} << 20;
// A decode reads this much PCM at most, from the start and again from the middle after a seek: the heap's peak
// comes with the first packets of each link, and a few megabytes reach every link of an input of this size.
constexpr std::size_t most_pcm_bytes = std::size_t{4} << 20;
constexpr int most_reads = 4096;

const ov_callbacks callbacks = {kelvane::stream_read, kelvane::stream_seek, kelvane::stream_close,
                                kelvane::stream_tell};

// Opens the bytes as the decoder does and decodes some of them; whether vorbisfile opened them.
bool open_and_decode(const std::uint8_t* data, std::size_t size)
{
    kelvane::stream_source source{{data, size}};
    OggVorbis_File file;
    if (ov_open_callbacks(&source, &file, nullptr, 0, callbacks) < 0) {
        return false;
    }
    static char pcm[1 << 14];
    int reads = 0;
    const auto decode = [&] {
        for (std::size_t done = 0; done < most_pcm_bytes && reads < most_reads; ++reads) {
            int link = 0;
            const long got = ov_read(&file, pcm, sizeof pcm, 0, 2, 1, &link);
            if (got == OV_HOLE) {
                continue;  // the decode goes on past a hole, so that what follows is reached too
            }
            if (got <= 0) {
                return;
            }
            done += static_cast<std::size_t>(got);
        }
    };
    decode();
    const ogg_int64_t total = ov_pcm_total(&file, -1);
    if (total > 1 && ov_pcm_seek(&file, total / 2) == 0) {
        decode();
    }
    ov_clear(&file);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kelvane;
    const decoder_estimate estimate = estimate_decoder_memory(data, size);
    if (estimate.kind != estimate_kind::known || estimate.heap_bytes > most_opened_bytes) {
        return 0;  // counted as more than any budget, never decoded, or more than the target may take
    }
    start_counting();
    bool opened = false;
    std::int64_t peak = 0;
    large_stack_thread thread;
    std::string error;
    const bool started = thread.start(
        [&] {
            heap_now = 0;
            heap_peak = 0;
            counting = true;
            opened = open_and_decode(data, size);
            counting = false;
            peak = heap_peak;
        },
        error);
    if (!started) {
        __builtin_trap();  // a decode runs only on the large stack
    }
    thread.join();
    if (opened && !estimate.headers_whole) {
        __builtin_trap();  // vorbisfile found headers that the estimate did not
    }
    if (static_cast<std::uint64_t>(peak) > estimate.heap_bytes) {
        __builtin_trap();  // the decoder took more than its estimate
    }
    return 0;
}
