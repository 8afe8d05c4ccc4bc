// The four vorbisfile stream callbacks over a stream_source (the data source vorbisfile hands back to them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ogg/os_types.h>

#include "core/byte_cursor.h"

namespace kelvane {

// The bytes vorbisfile reads, with the reading contract of byte_cursor (core/byte_cursor.h). A source that reads
// from a file may fail: it then delivers less and says so, and nothing read through it since is trusted.
class stream_bytes {
public:
    virtual ~stream_bytes() = default;
    [[nodiscard]] virtual std::size_t read(void* out, std::size_t count) = 0;
    [[nodiscard]] virtual bool seek(std::int64_t offset, stream_origin from) = 0;
    [[nodiscard]] virtual std::size_t tell() const = 0;
    [[nodiscard]] virtual bool has_error() const = 0;
    virtual void clear_error() = 0;
    // The bytes that every read so far delivered, counted again where a reader went back over them.
    [[nodiscard]] virtual std::uint64_t delivered() const = 0;
    // A read of the file failed (error: the system's code, 0 for a file that ended too soon).
    [[nodiscard]] virtual bool failed() const { return false; }
    [[nodiscard]] virtual int error() const { return 0; }
    // The same bytes, read from their start by a reader of their own; null when its storage cannot be had.
    [[nodiscard]] virtual std::unique_ptr<stream_bytes> fresh() const = 0;
};

// Bytes in memory that someone else holds.
class memory_bytes final : public stream_bytes {
public:
    memory_bytes(const unsigned char* data, std::size_t size) noexcept : cursor_(data, size), data_(data), size_(size)
    {
    }
    [[nodiscard]] std::size_t read(void* out, std::size_t count) override { return cursor_.read(out, count); }
    [[nodiscard]] bool seek(std::int64_t offset, stream_origin from) override { return cursor_.seek(offset, from); }
    [[nodiscard]] std::size_t tell() const override { return cursor_.tell(); }
    [[nodiscard]] bool has_error() const override { return cursor_.has_error(); }
    void clear_error() override { cursor_.clear_error(); }
    [[nodiscard]] std::uint64_t delivered() const override { return cursor_.delivered(); }
    [[nodiscard]] std::unique_ptr<stream_bytes> fresh() const override;
    [[nodiscard]] const unsigned char* data() const noexcept { return data_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }

private:
    byte_cursor cursor_;
    const unsigned char* data_;
    std::size_t size_;
};

// What vorbisfile reads through: the stream's bytes, and whether a read found no buffer to fill. vorbisfile goes
// on after such a read (libogg has dropped the bytes it held), so nothing it delivers after one is trusted: its
// owner fails the decode for want of storage.
struct stream_source {
    stream_bytes& bytes;
    bool starved = false;
};

// Reads size * nmemb bytes from the read position; returns the whole elements delivered, 0 at the end. A short
// delivery sets the stream's error state, which the next stream_seek clears. A null ptr (libogg had no buffer to
// give) reads nothing, marks the source starved and sets errno to ENOMEM; a read of a source that has failed sets
// errno to its error (EIO when it has none).
std::size_t stream_read(void* ptr, std::size_t size, std::size_t nmemb, void* source);
// whence is SEEK_SET, SEEK_CUR or SEEK_END. Clears the error state, then moves; a target before the start or
// past the end is refused (position kept) and gives -1, as does an unknown whence. 0 on success.
int stream_seek(void* source, ogg_int64_t offset, int whence);
// Does nothing: the stream belongs to the caller of the decoder, not to vorbisfile.
int stream_close(void* source);
// The read position, or -1 while the error state is set (after a short read, until the next seek).
long stream_tell(void* source);

}  // namespace kelvane
