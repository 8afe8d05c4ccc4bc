// Little-endian integer reads from bytes, one byte at a time (no casts through wider pointers).
#pragma once

#include <cstdint>

namespace kelvane {

[[nodiscard]] constexpr std::uint16_t read_u16le(const unsigned char* p) noexcept
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

[[nodiscard]] constexpr std::uint32_t read_u32le(const unsigned char* p) noexcept
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace kelvane
