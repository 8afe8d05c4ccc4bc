// The syntax of the settings that the environment gives the run: the worker count and the piece length.
#include "driver/worker_count.h"

#include <charconv>
#include <cstring>

namespace kelvane {
namespace {

// A positive decimal integer within the range of long, or unset or empty for fallback: from_chars takes no plus
// sign, space or base prefix, and a minus sign leaves a count below 1. count is written only on success.
template <typename count_type>
bool parse_count(const char* value, count_type fallback, count_type& count) noexcept
{
    if (value == nullptr || *value == '\0') {
        count = fallback;
        return true;
    }
    const char* end = value + std::strlen(value);
    long parsed = 0;
    const auto [stop, error] = std::from_chars(value, end, parsed);
    if (error != std::errc() || stop != end || parsed < 1) {
        return false;
    }
    count = static_cast<count_type>(parsed);
    return true;
}

}  // namespace

bool parse_worker_count(const char* value, std::size_t cpus, std::size_t& workers) noexcept
{
    return parse_count<std::size_t>(value, cpus < 1 ? 1 : cpus, workers);
}

bool parse_piece_frames(const char* value, std::int64_t fallback, std::int64_t& frames) noexcept
{
    return parse_count<std::int64_t>(value, fallback, frames);
}

}  // namespace kelvane
