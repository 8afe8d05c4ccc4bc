// memory_policy: the shares of the system's memory that a run takes, and the sizes at which it counts its own
// memory and its threads, in one place. Each number says what it stands for; the code that applies it says how.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane {

// ---- The shares of what the system reports ----

// Of the memory the system reports available (MemAvailable, or the free physical memory on Windows), the run
// takes half: the other half is left to the page cache and to the rest of the system.
[[nodiscard]] constexpr std::uint64_t resident_share(std::uint64_t available) noexcept
{
    return available / 2;
}

// The workers' own memory (their buffers and thread memory) stays within half of the budget, so that workers
// never crowd out the entries and decoders they work on.
[[nodiscard]] constexpr std::uint64_t workers_share(std::uint64_t budget) noexcept
{
    return budget / 2;
}

// The threads' and arenas' reservations take at most half of the address room, so that libvorbis, which does
// not check its own allocations, always finds the rest beside the budget.
[[nodiscard]] constexpr std::uint64_t reservations_share(std::uint64_t address_room) noexcept
{
    return address_room / 2;
}

// ---- Threads ----

// A worker's stack: deep enough for every stream whose codebooks libvorbis sets up within it (the estimate's
// stack bound plus stack_margin_bytes), the decoding itself and the worker's own frames, which take well under
// 1 MiB. A stream that needs more is decoded on a thread of its own, sized to its need.
inline constexpr std::size_t worker_stack_bytes = std::size_t{4} << 20;

// The stack for a stream whose need cannot be told ahead of the library: libvorbis builds a codebook's decode
// table with stack memory sized by the setup header (about 12 bytes per codeword; a header may state up to
// 2^24 - 1 of them: some 200 MiB). Address space only: pages that the work never touches are never resident.
inline constexpr std::size_t large_stack_bytes = std::size_t{256} << 20;

// Beside the estimate's bound for the deepest codebook set-up, for the frames of vorbisfile, libvorbis and the
// task around it; and a quarter more of the bound itself, for a set-up deeper than its model.
inline constexpr std::size_t stack_margin_bytes = std::size_t{1} << 20;

// The stack a stream's decode runs on when its codebook set-up needs stack_need bytes: the need, a quarter more
// and the margin, never beyond large_stack_bytes (which holds the deepest set-up that a header can state).
[[nodiscard]] constexpr std::size_t stack_for(std::uint64_t stack_need) noexcept
{
    const std::uint64_t wanted = stack_need + stack_need / 4 + stack_margin_bytes;
    return stack_need >= large_stack_bytes || wanted >= large_stack_bytes ? large_stack_bytes
                                                                          : static_cast<std::size_t>(wanted);
}

// glibc keeps the stacks of ended threads mapped for the next thread, up to 40 MiB of them: a stream's own
// thread leaves its stack there when it ends, so the plan counts that much beside the large stack.
inline constexpr std::uint64_t stack_cache_bytes = std::uint64_t{40} << 20;

// glibc's malloc arena beside the main one: each reserves a heap of 64 MiB of address space, and maps twice
// that for a moment to align it, which threads starting together may do at once. Counted at the most.
inline constexpr std::uint64_t arena_address_bytes = std::uint64_t{128} << 20;

// ---- The budget ----

// The large stack is kept room for only where the budget beside it still holds this much: below, a stream
// whose stack need cannot be told is refused rather than normal streams being short of room.
inline constexpr std::uint64_t large_stack_least_budget = std::uint64_t{256} << 20;

// An arena for each worker only where the budget beside the arenas still holds this much; below, every thread
// shares the main arena, which reserves nothing more.
inline constexpr std::uint64_t arenas_least_budget = std::uint64_t{1} << 30;

// Each worker's buffer, kept from task to task.
inline constexpr std::size_t buffer_capacity = std::size_t{512} << 10;

// What a decoding thread itself keeps resident beside its buffer and its decoder (which are counted apart): the
// stack its decodes touch and its allocator cache. Measured at about 140 KiB a worker (peak resident memory at 1
// to 64 workers), counted with room to spare.
inline constexpr std::size_t thread_memory_bytes = std::size_t{256} << 10;

// A worker's own memory on the budget's account, for its life.
inline constexpr std::uint64_t worker_memory_bytes = buffer_capacity + thread_memory_bytes;

// A decoder whose cost cannot be told ahead of the library is counted at the whole budget, so that it runs only
// when no other decoder is held; a budget below this is too small for it even alone.
inline constexpr std::uint64_t unread_decoder_bytes = std::uint64_t{16} << 20;

}  // namespace kelvane
