// stream_length: the PCM an Ogg Vorbis stream holds, judged cheaply from two slices of it, its start and its end,
// without decoding: what a progress line shows before the stream is opened.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane {

// The bytes to read from each end of a stream for judged_pcm_bytes.
inline constexpr std::size_t stream_head_bytes = 4096;
inline constexpr std::size_t stream_tail_bytes = 65536;

// The 16-bit PCM bytes of the stream whose first bytes are head and last bytes are tail: its last page's granule
// position times the channels of its identification header, times two. 0 when either slice holds no such page
// (too short, damaged, not Vorbis). A judgement only: chained links, a trimmed start or a hole are not seen.
// Throws std::bad_alloc when libogg's buffer cannot be had.
[[nodiscard]] std::uint64_t judged_pcm_bytes(const unsigned char* head, std::size_t head_size,
                                             const unsigned char* tail, std::size_t tail_size);

}  // namespace kelvane
