// memory_stream: the growable in-memory byte stream that every archive entry is extracted into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/byte_cursor.h"

namespace kelvane {

// The contract, in one place:
// - Bytes are appended at the write end; the written bytes are always one contiguous block (data(), size()).
// - The read position lies in [0, size()]; it starts at 0 and is moved only by read() and seek().
// - read() delivers min(k, size() - position) bytes; delivering fewer than k sets the error state, and while
//   the error state is set a read delivers nothing.
// - seek() to a target before 0 or past size() is refused: the position stays and the error state is set.
// - The error state is cleared only by clear_error().
// Storage grows without zero-filling: an entry's bytes are written once, by the file read that fills them.
class memory_stream {
public:
    using origin = stream_origin;

    memory_stream() = default;
    memory_stream(const memory_stream&) = delete;
    memory_stream& operator=(const memory_stream&) = delete;
    memory_stream(memory_stream&&) noexcept = default;
    memory_stream& operator=(memory_stream&&) noexcept = default;

    void append(const void* bytes, std::size_t count);
    // Grows the write end by count uninitialised bytes and returns where they start; the caller fills them
    // or gives them back with truncate(). Throws std::bad_alloc when the storage cannot grow.
    unsigned char* extend(std::size_t count);
    // Drops the written bytes from new_size on; a read position beyond it moves to the new end.
    void truncate(std::size_t new_size) noexcept;

    [[nodiscard]] std::size_t read(void* out, std::size_t count) noexcept;
    [[nodiscard]] bool seek(std::int64_t offset, origin from) noexcept;
    [[nodiscard]] std::size_t tell() const noexcept { return position_; }

    [[nodiscard]] bool has_error() const noexcept { return error_; }
    void clear_error() noexcept { error_ = false; }

    [[nodiscard]] unsigned char* data() noexcept { return bytes_.get(); }
    [[nodiscard]] const unsigned char* data() const noexcept { return bytes_.get(); }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }

private:
    void reserve_for(std::size_t extra);

    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t position_ = 0;
    bool error_ = false;
};

}  // namespace kelvane
