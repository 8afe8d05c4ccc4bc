// archive_bytes: one archive entry's bytes read straight from the archive file, descrambled on the way, through a
// read-ahead buffer of its own: a decoder reads its track without a copy of the entry in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/archive_reader.h"
#include "audio/byte_window.h"
#include "audio/stream_callbacks.h"

namespace kelvane {

// The read-ahead buffer of one reader (a window of the least size): what a decoder over the archive holds beside
// its own tables.
inline constexpr std::size_t archive_read_ahead_bytes = least_window_bytes;

// The first size bytes of the entry at position (size no more than the entry's), with the reading contract of
// byte_cursor. A read that the file fails (it ends before the entry table said, or the system fails it) delivers
// what came before it, sets the error state and marks the reader failed for good; the reader's own sticky state
// is its owner's to record. The archive must stay open with the same entries while the reader lives.
class archive_bytes final : public stream_bytes {
public:
    // Throws std::bad_alloc when the buffer cannot be had.
    archive_bytes(const archive_reader& reader, std::size_t position, std::size_t size);

    [[nodiscard]] std::size_t read(void* out, std::size_t count) override;
    [[nodiscard]] bool seek(std::int64_t offset, stream_origin from) override;
    [[nodiscard]] std::size_t tell() const override { return position_; }
    [[nodiscard]] bool has_error() const override { return error_state_; }
    void clear_error() override { error_state_ = false; }
    [[nodiscard]] std::uint64_t delivered() const override { return delivered_; }
    [[nodiscard]] bool failed() const override { return window_.failed(); }
    [[nodiscard]] int error() const override { return window_.error(); }
    [[nodiscard]] std::unique_ptr<stream_bytes> fresh() const override;

private:
    const archive_reader& reader_;
    std::size_t entry_;
    std::size_t size_;
    byte_window window_;  // the read-ahead buffer, and the file's failure
    std::size_t position_ = 0;
    std::uint64_t delivered_ = 0;
    bool error_state_ = false;
};

}  // namespace kelvane
