// byte_window: a walk's view of a stream's bytes, a window at a time: bytes in memory are seen in place, and an
// archive entry's are read from the archive file into a window of their own as the walk moves on, descrambled,
// so that a walk over a track never holds a copy of the whole entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "archive/archive_reader.h"
#include "core/outcome.h"
#include "core/storage_gate.h"

namespace kelvane {

// The window over an archive entry: room for a few of the longest pages (65,307 bytes) beside the part of a page a
// walk has still to read; a smaller entry's window is the entry's size.
inline constexpr std::size_t walk_window_bytes = std::size_t{256} << 10;
// The least window: one slice of a walk in order, which also holds the longest page.
inline constexpr std::size_t least_window_bytes = std::size_t{64} << 10;

class byte_window {
public:
    // size bytes in memory that someone else holds: every view is in place.
    byte_window(const unsigned char* data, std::size_t size) noexcept;
    // The entry at position of reader, its first size bytes at the most (nothing past them is read), through a
    // window of capacity bytes (least_window_bytes at the least, those bytes' count at the most). The reader must
    // stay open with the same entries while the window lives. Throws std::bad_alloc when the window's storage
    // cannot be had.
    byte_window(const archive_reader& reader, std::size_t position, std::size_t capacity = walk_window_bytes,
                std::size_t size = SIZE_MAX);

    // The stream's length: the entry's, or, once a read of the file failed, the bytes before the failure.
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    // The most bytes that one view holds.
    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
    // The bytes [at, at + count) with count no more than capacity(), cut at size(): the file's bytes are read
    // when the window does not hold them. Valid until the next view.
    [[nodiscard]] std::span<const unsigned char> view(std::size_t at, std::size_t count);
    // The bytes from at on that the window holds, at least least of them (no more than capacity()) unless the
    // bytes end sooner: for a search that looks ahead as far as it can without a read.
    [[nodiscard]] std::span<const unsigned char> view_ahead(std::size_t at, std::size_t least);

    // A read of the file failed (error: the system's code, 0 for a file that ended before the entry did): the
    // bytes end where it failed, and nothing a walk made of them is the stream's.
    [[nodiscard]] bool failed() const noexcept { return failed_; }
    [[nodiscard]] int error() const noexcept { return error_; }
    // The storage the window holds of its own (none over memory).
    [[nodiscard]] std::size_t held_bytes() const noexcept { return reader_ != nullptr ? capacity_ : 0; }

private:
    const unsigned char* data_ = nullptr;  // in memory: the bytes; over the archive: the window's storage
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    const archive_reader* reader_ = nullptr;  // null: bytes in memory
    std::size_t entry_ = 0;
    std::unique_ptr<unsigned char[]> storage_;
    std::size_t window_at_ = 0;  // the entry's byte that the window's first byte holds
    std::size_t window_bytes_ = 0;
    bool failed_ = false;
    int error_ = 0;
};

// The storage of an entry's window, taken for a track before its open: what the storage gate is asked for (the
// window's bytes, as for the entry's bytes) and what the allocation gives. failed: no such entry, or the file
// has failed before (the reader's sticky failure); no_memory: the gate or the allocation refused it.
[[nodiscard]] outcome make_entry_window(const entry_ref& ref, std::unique_ptr<byte_window>& window,
                                        const storage_gate& gate = open_gate());

// The window's bytes for an entry of size: what make_entry_window takes.
[[nodiscard]] std::size_t entry_window_bytes(std::uint32_t entry_size) noexcept;

}  // namespace kelvane
