// decoder_cost: what libvorbis, libogg and vorbisfile allocate for a stream of a given shape, generously, each
// number named for the allocation it stands for.
#pragma once

#include <cstdint>

#include "audio/vorbis_setup.h"

namespace kelvane {

// What one link costs: what libvorbis holds from its headers (kept while the stream is open) and, when they are
// whole, what its decode builds.
struct link_cost {
    std::uint64_t heap = 0;
    std::uint64_t stack = 0;
};

// What vorbisfile keeps for a link before any of its headers is read (its info, comment and set-up records).
[[nodiscard]] std::uint64_t link_record_heap();
// The comment header as libvorbis keeps it, from its packet's length.
[[nodiscard]] std::uint64_t comment_heap(std::uint64_t comment_bytes);
// The setup header's tables as libvorbis builds them, up to where the shape reads; with a whole shape, the
// decode's own buffers too. Adds to cost.
void add_setup_cost(const setup_shape& setup, const identification& id, link_cost& cost);

// vorbisfile's handle and buffers, the codec's fixed tables and the decode's block: the part of any open.
[[nodiscard]] std::uint64_t fixed_heap();
// The stack any decode takes besides its codebooks' set-up.
[[nodiscard]] std::uint64_t fixed_stack();
// vorbisfile's list of the serial numbers of the groups of streams it reads, per first page.
[[nodiscard]] std::uint64_t serial_list_heap(std::uint64_t first_pages);
// libogg's stream state while a packet of packet bytes is gathered.
[[nodiscard]] std::uint64_t stream_state_heap(std::uint64_t packet);
// A bound rounded up to the estimate's granule.
[[nodiscard]] std::uint64_t round_up_estimate(std::uint64_t bytes);

}  // namespace kelvane
