// The chunk search over RIFF bytes: bounded by its range and by the bytes, and always moving forward.
#include "audio/riff_walker.h"

#include <algorithm>
#include <cstring>

#include "core/little_endian.h"

namespace kelvane {
namespace {

constexpr std::int64_t header_length = 8;  // id, then the 32-bit size
constexpr std::int64_t type_length = 4;    // the form or list type that opens a "RIFF" or "LIST" chunk's data

bool equals(const unsigned char* bytes, std::string_view code)
{
    return code.size() == 4 && std::memcmp(bytes, code.data(), 4) == 0;
}

}  // namespace

bool find_chunk(std::span<const unsigned char> bytes, std::int64_t from, std::int64_t to,
                const chunk_criterion& criterion, riff_chunk_info& found)
{
    // Spans of this program hold at most a 32-bit entry, so the byte count fits a signed 64-bit position.
    const std::int64_t end = std::min(to, static_cast<std::int64_t>(bytes.size()));
    const bool typed = !criterion.type.empty();
    const std::int64_t needed = typed ? header_length + type_length : header_length;
    std::int64_t position = from;
    // Positions only grow (by at least a header each turn) and stay within 2^33 of the end, so no sum overflows.
    while (position >= 0 && position <= end - needed) {
        const unsigned char* header = bytes.data() + position;
        const std::uint32_t size = read_u32le(header + 4);
        if (equals(header, criterion.id) && (!typed || equals(header + header_length, criterion.type))) {
            found.data_start = position + header_length;
            found.size = size;
            found.body_start = found.data_start + (typed ? type_length : 0);
            return true;
        }
        position += header_length + size + (size & 1u);
    }
    return false;
}

bool copy_chunk_data(std::span<const unsigned char> bytes, const riff_chunk_info& chunk,
                     std::span<unsigned char> out)
{
    const auto available = static_cast<std::int64_t>(bytes.size());
    if (chunk.data_start < 0 || chunk.data_start > available ||
        static_cast<std::int64_t>(out.size()) > available - chunk.data_start) {
        return false;
    }
    std::copy_n(bytes.begin() + chunk.data_start, out.size(), out.begin());
    return true;
}

}  // namespace kelvane
