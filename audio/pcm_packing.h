// pcm_packing: the decoder's float samples, one array per channel, packed into interleaved little-endian signed
// 16-bit PCM by the rule of vorbisfile's ov_read on x86-64, so that the bytes equal ov_read's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane {

// One sample by ov_read's rule: scaled by 32768 (exact, a power of two), rounded to an integer under the current
// rounding mode (to nearest, ties to even, unless someone changed it), where NaN and every value that a 32-bit
// integer cannot hold become the conversion's "integer indefinite" (the most negative int), and then clamped to
// [-32768, 32767]. So NaN, both infinities and magnitudes from 2^31 up give -32768, whatever their sign.
[[nodiscard]] std::int16_t pack_sample(float sample) noexcept;

// Packs frames frames of channels channels (1 to 255: pcm holds channels arrays of frames samples each) into out,
// which holds frames * channels * 2 bytes. On x86-64 the conversion runs four samples at a time in SSE2
// (cvtps2dq, packssdw), which gives pack_sample's value for every input; elsewhere it is pack_sample's loop.
void pack_pcm16(const float* const* pcm, unsigned channels, std::size_t frames, char* out) noexcept;

// pack_pcm16 by pack_sample alone, one sample at a time: the loop that other processors run, here so that the
// tests can hold both loops to ov_read on any machine.
void pack_pcm16_scalar(const float* const* pcm, unsigned channels, std::size_t frames, char* out) noexcept;

}  // namespace kelvane
