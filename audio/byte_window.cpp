// byte_window over memory and over an archive entry's positioned reads; the window taken for a track's open.
#include "audio/byte_window.h"

#include <algorithm>
#include <new>

namespace kelvane {

// Serves spans of a stream's bytes, either straight from the caller's memory or out of one buffer
// that read_entry_at refills. view moves that buffer to begin at the wanted byte when it doesn't
// hold the whole span; view_ahead offers what is left in it first and otherwise falls back to
// view. A refill overwrites the buffer, so spans taken earlier from an entry stop being valid. A
// failed refill shortens size_, which both check first, so a walk ends there.
byte_window::byte_window(const unsigned char* data, std::size_t size) noexcept
    : data_(data), size_(data != nullptr ? size : 0), capacity_(size_)
{
}

byte_window::byte_window(const archive_reader& reader, std::size_t position, std::size_t capacity,
                         std::size_t size)
    : reader_(&reader), entry_(position)
{
    // No such entry reads as a file that failed at once.
    failed_ = position >= reader.entries.size();
    size_ = std::min<std::size_t>(failed_ ? 0 : reader.entries[position].size, size);
    // Raised to the least first, then cut to the stream: asking 1,000 for a 100,000-byte entry
    // gives 65,536, for a 300-byte entry 300.
    capacity_ = std::min(std::max(capacity, least_window_bytes), size_);
    storage_.reset(new unsigned char[std::max<std::size_t>(capacity_, 1)]);
    data_ = storage_.get();
}

std::span<const unsigned char> byte_window::view(std::size_t at, std::size_t count)
{
    if (at >= size_) {
        return {};
    }
    count = std::min({count, capacity_, size_ - at});
    if (reader_ == nullptr) {
        return {data_ + at, count};
    }
    // A span only partly held also refills: with bytes 0 to 65,535 held, 1,000 bytes at 65,000
    // would end at 66,000.
    if (at < window_at_ || at - window_at_ + count > window_bytes_) {
        // The window moves to start at the view: a walk goes on forward from there.
        const std::size_t wanted = std::min(capacity_, size_ - at);
        const entry_read got = read_entry_at(*reader_, entry_, at, storage_.get(), wanted);
        window_at_ = at;
        window_bytes_ = got.bytes;
        if (got.failed || got.bytes < wanted) {
            failed_ = true;
            error_ = got.error;
            // The bytes delivered before the failure stay readable; a later view at or past this
            // end comes back empty without another read.
            size_ = at + got.bytes;
            count = std::min(count, got.bytes);
        }
    }
    return {data_ + (at - window_at_), count};
}

std::span<const unsigned char> byte_window::view_ahead(std::size_t at, std::size_t least)
{
    if (at >= size_) {
        return {};
    }
    const std::size_t window_end = window_at_ + window_bytes_;
    // Capping least by size_ - at keeps the stream's last few bytes from forcing a refill.
    if (reader_ != nullptr && at >= window_at_ && at < window_end &&
        window_end - at >= std::min({least, capacity_, size_ - at})) {
        return {data_ + (at - window_at_), window_end - at};
    }
    return view(at, capacity_);
}

std::size_t entry_window_bytes(std::uint32_t entry_size) noexcept
{
    return std::min<std::size_t>(walk_window_bytes, entry_size);
}

outcome make_entry_window(const entry_ref& ref, std::unique_ptr<byte_window>& window, const storage_gate& gate)
{
    const archive_reader& reader = *ref.reader;
    if (reader.failed || reader.descriptor < 0 || ref.position >= reader.entries.size()) {
        return outcome::failed;
    }
    if (!gate.admit(storage_use::entry, entry_window_bytes(reader.entries[ref.position].size))) {
        return outcome::no_memory;
    }
    try {
        window = std::make_unique<byte_window>(reader, ref.position);
    } catch (const std::bad_alloc&) {
        return outcome::no_memory;
    }
    return outcome::done;
}

}  // namespace kelvane
