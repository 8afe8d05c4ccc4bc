// find_chunk: the one chunk search that every step of a RIFF walk is made of, over bytes held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelvane {

// What a search looks for: a chunk id, and for a "RIFF" or "LIST" search also the form or list type.
struct chunk_criterion {
    std::string_view id;    // four characters
    std::string_view type;  // four characters, or empty when the chunk has no type to compare
};

// A chunk that a search found. Positions are signed 64-bit offsets into the searched bytes.
struct riff_chunk_info {
    std::int64_t data_start = 0;  // header start + 8
    std::uint32_t size = 0;       // the size field as stored, which may claim more than the bytes hold
    std::int64_t body_start = 0;  // where a search inside it starts: past the type for "RIFF" and "LIST"

    // The end of the range that the chunk's size claims (it can lie past its parent or past the bytes).
    [[nodiscard]] std::int64_t data_end() const noexcept { return data_start + size; }
};

// Searches the range [from, to), cut to the end of bytes, for the first chunk that meets criterion. A header
// that does not fit in what is left of the range (8 bytes, or 12 when a type is compared) ends the search as not
// found; an unmatched chunk is skipped by its size plus the pad byte after an odd size. Every position is
// compared in 64 bits, so a size near 2^32 moves the search past the range instead of wrapping back. found is
// written only when a chunk was found.
[[nodiscard]] bool find_chunk(std::span<const unsigned char> bytes, std::int64_t from, std::int64_t to,
                              const chunk_criterion& criterion, riff_chunk_info& found);

// Copies exactly out.size() bytes of the chunk's data; false, with nothing copied, when the bytes end earlier.
[[nodiscard]] bool copy_chunk_data(std::span<const unsigned char> bytes, const riff_chunk_info& chunk,
                                   std::span<unsigned char> out);

}  // namespace kelvane
