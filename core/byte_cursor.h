// byte_cursor: a read position and an error state of its own over bytes that someone else holds, so that several
// readers can go through one entry at once; the reading contract is memory_stream's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane {

enum class stream_origin { start, current, end };

// The reading contract shared with memory_stream:
// - The position lies in [0, size]; it moves only by read() and seek().
// - read() delivers min(k, size - position) bytes; delivering fewer than k sets the error state, and while the
//   error state is set a read delivers nothing.
// - seek() to a target before 0 or past size is refused: the position stays and the error state is set.
// - The error state is cleared only by clear_error().
class byte_cursor {
public:
    byte_cursor(const unsigned char* data, std::size_t size) noexcept : data_(data), size_(size) {}

    [[nodiscard]] std::size_t read(void* out, std::size_t count) noexcept;
    [[nodiscard]] bool seek(std::int64_t offset, stream_origin from) noexcept;
    [[nodiscard]] std::size_t tell() const noexcept { return position_; }
    [[nodiscard]] bool has_error() const noexcept { return error_; }
    void clear_error() noexcept { error_ = false; }
    // The bytes that every read so far delivered, counted again where a reader went back over them.
    [[nodiscard]] std::uint64_t delivered() const noexcept { return delivered_; }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    bool error_ = false;
    std::uint64_t delivered_ = 0;
};

// The two steps of the contract over any bytes, for byte_cursor and memory_stream alike.
[[nodiscard]] std::size_t read_at_position(const unsigned char* data, std::size_t size, std::size_t& position,
                                           bool& error, void* out, std::size_t count) noexcept;
[[nodiscard]] bool seek_position(std::size_t size, std::size_t& position, bool& error, std::int64_t offset,
                                 stream_origin from) noexcept;

}  // namespace kelvane
