// The syntax of the settings that the environment gives the run: the worker count and the piece length.
#include "driver/worker_count.h"

#include <charconv>
#include <cstring>

namespace kelvane {
namespace {

// A positive decimal integer within the range of long: from_chars takes no plus sign, space or base prefix, and
// a minus sign leaves a count below 1.
bool parse_positive(const char* value, long& count) noexcept
{
    const char* end = value + std::strlen(value);
    const auto [stop, error] = std::from_chars(value, end, count);
    return error == std::errc() && stop == end && count >= 1;
}

}  // namespace

bool parse_worker_count(const char* value, std::size_t cpus, std::size_t& workers) noexcept
{
    if (value == nullptr || *value == '\0') {
        workers = cpus < 1 ? 1 : cpus;
        return true;
    }
    long count = 0;
    if (!parse_positive(value, count)) {
        return false;
    }
    workers = static_cast<std::size_t>(count);
    return true;
}

bool parse_piece_frames(const char* value, std::int64_t fallback, std::int64_t& frames) noexcept
{
    if (value == nullptr || *value == '\0') {
        frames = fallback;
        return true;
    }
    long count = 0;
    if (!parse_positive(value, count)) {
        return false;
    }
    frames = static_cast<std::int64_t>(count);
    return true;
}

}  // namespace kelvane
