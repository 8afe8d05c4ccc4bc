// pcm_packing: ov_read's conversion of one sample, and the loops that apply it to a block of frames (SSE2 on
// x86-64, one sample at a time elsewhere).
#include "audio/pcm_packing.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KELVANE_PACK_SSE2 1
#endif

namespace kelvane {
namespace {

// ov_read scales by this and converts the product, a float that is exact (a power of two), to int through
// cvtsd2si: a product outside [-2^31, 2^31) or NaN gives the most negative int.
constexpr float pcm_scale = 32768.0f;
constexpr float int_range_low = -2147483648.0f;  // -2^31, held by an int
constexpr float int_range_end = 2147483648.0f;   // 2^31, the first float that an int cannot hold

void store_le16(char* out, std::int16_t value) noexcept
{
    const auto bits = static_cast<std::uint16_t>(value);
    out[0] = static_cast<char>(bits & 0xffu);
    out[1] = static_cast<char>(bits >> 8);
}

void pack_frames_scalar(const float* const* pcm, unsigned channels, std::size_t from, std::size_t frames,
                        char* out) noexcept
{
    const std::size_t frame_bytes = std::size_t{channels} * 2;
    for (std::size_t j = from; j < frames; ++j) {
        char* frame = out + j * frame_bytes;
        for (unsigned c = 0; c < channels; ++c) {
            store_le16(frame + std::size_t{c} * 2, pack_sample(pcm[c][j]));
        }
    }
}

#ifdef KELVANE_PACK_SSE2
// Eight samples from p as eight 16-bit lanes: cvtps2dq converts under the current rounding mode as cvtsd2si
// does and gives the same most negative int for NaN and out-of-range lanes; packssdw then saturates to
// [-32768, 32767], which is ov_read's clamp.
__m128i convert_eight(const float* p, __m128 scale) noexcept
{
    const __m128i low = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(p), scale));
    const __m128i high = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(p + 4), scale));
    return _mm_packs_epi32(low, high);
}

void store_lanes(char* out, __m128i lanes) noexcept
{
    // x86 is little-endian: the lanes in memory order are the PCM bytes.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lanes);
}

// The frames that make whole blocks of eight; the caller packs the rest.
std::size_t pack_blocks_sse2(const float* const* pcm, unsigned channels, std::size_t frames, char* out) noexcept
{
    constexpr std::size_t block = 8;
    const __m128 scale = _mm_set1_ps(pcm_scale);
    const std::size_t blocks_end = frames - frames % block;
    if (channels == 1) {
        for (std::size_t j = 0; j < blocks_end; j += block) {
            store_lanes(out + j * 2, convert_eight(pcm[0] + j, scale));
        }
    } else if (channels == 2) {
        for (std::size_t j = 0; j < blocks_end; j += block) {
            const __m128i left = convert_eight(pcm[0] + j, scale);
            const __m128i right = convert_eight(pcm[1] + j, scale);
            store_lanes(out + j * 4, _mm_unpacklo_epi16(left, right));
            store_lanes(out + j * 4 + 16, _mm_unpackhi_epi16(left, right));
        }
    } else {
        // Each channel's eight lanes are spread over the eight frames at the frame's stride; the channel loop
        // sits inside the block so that the writes stay within the block's frames.
        const std::size_t frame_bytes = std::size_t{channels} * 2;
        alignas(16) std::int16_t lanes[block];
        for (std::size_t j = 0; j < blocks_end; j += block) {
            char* frame = out + j * frame_bytes;
            for (unsigned c = 0; c < channels; ++c) {
                _mm_store_si128(reinterpret_cast<__m128i*>(lanes), convert_eight(pcm[c] + j, scale));
                for (std::size_t k = 0; k < block; ++k) {
                    store_le16(frame + k * frame_bytes + std::size_t{c} * 2, lanes[k]);
                }
            }
        }
    }
    return blocks_end;
}
#endif

}  // namespace

std::int16_t pack_sample(float sample) noexcept
{
    const float scaled = sample * pcm_scale;
    // NaN fails both comparisons.
    if (!(scaled >= int_range_low && scaled < int_range_end)) {
        return INT16_MIN;
    }
    const float rounded = std::nearbyint(scaled);
    if (rounded > 32767.0f) {
        return INT16_MAX;
    }
    if (rounded < -32768.0f) {
        return INT16_MIN;
    }
    return static_cast<std::int16_t>(rounded);
}

void pack_pcm16(const float* const* pcm, unsigned channels, std::size_t frames, char* out) noexcept
{
#ifdef KELVANE_PACK_SSE2
    pack_frames_scalar(pcm, channels, pack_blocks_sse2(pcm, channels, frames, out), frames, out);
#else
    pack_frames_scalar(pcm, channels, 0, frames, out);
#endif
}

void pack_pcm16_scalar(const float* const* pcm, unsigned channels, std::size_t frames, char* out) noexcept
{
    pack_frames_scalar(pcm, channels, 0, frames, out);
}

}  // namespace kelvane
