// The worker count's syntax.
#include "driver/worker_count.h"

#include <charconv>
#include <cstring>

namespace kelvane {

bool parse_worker_count(const char* value, std::size_t cpus, std::size_t& workers) noexcept
{
    if (value == nullptr || *value == '\0') {
        workers = cpus < 1 ? 1 : cpus;
        return true;
    }
    const char* end = value + std::strlen(value);
    // from_chars takes no plus sign, space or base prefix; a minus sign leaves a count below 1.
    long count = 0;
    const auto [stop, error] = std::from_chars(value, end, count);
    if (error != std::errc() || stop != end || count < 1) {
        return false;
    }
    workers = static_cast<std::size_t>(count);
    return true;
}

}  // namespace kelvane
