// estimate_decoder_memory: the memory vorbisfile and libvorbis will take to open a stream and decode it, told from
// the stream's pages and headers as vorbisfile finds them (ogg_pages), read by our own setup header reader
// (vorbis_setup) and costed by the allocations they make (decoder_cost), before any library sees the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/byte_window.h"

namespace kelvane {

enum class estimate_kind : unsigned char {
    known,       // the bounds below hold for the open and a decode, whether the library then opens the stream or not
    unreadable,  // the stream is one whose cost cannot be told ahead of the library: count it as more than any budget
    endless,     // libvorbis reads the headers but never finishes setting up their decode: the stream cannot be decoded
};

// Generous upper bounds, rounded up, for one decoder over the stream (vorbisfile's handle included).
struct decoder_estimate {
    estimate_kind kind = estimate_kind::unreadable;
    // The first link's three headers were found, and its setup header reads through as libvorbis reads it:
    // vorbisfile may open the stream. When false, the open fails, and the bounds are what the library takes
    // before it gives up.
    bool headers_whole = false;
    std::uint64_t heap_bytes = 0;   // the peak of the heap while the decoder is opened and decodes
    std::uint64_t stack_bytes = 0;  // the deepest stack its codebook set-up takes (about 12 bytes per used entry)
    // The most used entries of any codebook of any link: what sizes the set-up's stack (its sort's alloca).
    std::uint64_t most_used_entries = 0;
    // Found by the estimate's pass over every page when the headers are whole: where the stream's pages end, as
    // find_stream_end says, so that no other walk is needed for it.
    bool stream_end_known = false;
    std::size_t stream_end = 0;
};

// Finds the headers as vorbisfile's open does: the first page within its reach of junk, the first Vorbis stream
// of the first group of streams, its three header packets; then every other place where a link may begin (any
// first page of a stream with a right checksum, other than those of the first link), since an open reads and keeps
// every link's setup. Each setup header is walked field by field as libvorbis reads it, up to where libvorbis
// would refuse it. Endless when a link that libvorbis reads through holds a codebook whose set-up it never
// finishes (a lattice over no dimensions with an entry in use); unreadable when finding the pages would take more
// than a few passes over the data.
// Over a window, the walks read the bytes as they go: a read of the file that fails leaves the window failed, and
// the estimate is then not the stream's.
[[nodiscard]] decoder_estimate estimate_decoder_memory(const unsigned char* data, std::size_t size);
[[nodiscard]] decoder_estimate estimate_decoder_memory(byte_window& window);

}  // namespace kelvane
