// The machine's CPUs from the affinity mask, its memory from /proc/meminfo, and the worker count's syntax.
#include "driver/system_resources.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <string>
#include <string_view>

namespace kelvane {

// The mask is that of the calling thread (pid 0), so a process pinned to 2 CPUs of 16 gets 2. If
// the mask cannot be read, the count falls back to 1.
std::size_t available_cpus() noexcept
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&set);
    return count < 1 ? 1 : static_cast<std::size_t>(count);
}

// bytes is written only on success; a missing file, a missing field or a malformed line leaves it
// as it was.
bool available_memory(std::uint64_t& bytes)
{
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    constexpr std::string_view field = "MemAvailable:";
    while (std::getline(meminfo, line)) {
        if (!line.starts_with(field)) {
            continue;
        }
        const std::size_t start = line.find_first_not_of(' ', field.size());
        if (start == std::string::npos) {
            return false;
        }
        std::uint64_t kib = 0;
        const auto [end, error] = std::from_chars(line.data() + start, line.data() + line.size(), kib);
        // from_chars stops at the first non-digit, so the rest must be exactly the unit. The
        // division keeps the product below from wrapping: "MemAvailable:   2048 kB" gives 2097152.
        if (error != std::errc() || std::string_view(end, line.data() + line.size()) != " kB" ||
            kib > UINT64_MAX / 1024) {
            return false;
        }
        bytes = kib * 1024;
        return true;
    }
    return false;
}

bool parse_worker_count(const char* value, std::size_t cpus, std::size_t& workers) noexcept
{
    if (value == nullptr || *value == '\0') {
        // A cpus of 0 still yields one worker.
        workers = cpus < 1 ? 1 : cpus;
        return true;
    }
    const char* end = value + std::strlen(value);
    // Digits only: no sign, no space, no base prefix.
    for (const char* c = value; c != end; ++c) {
        // from_chars alone would take a leading minus; here "-5" ends at its first character.
        if (*c < '0' || *c > '9') {
            return false;
        }
    }
    long count = 0;
    const auto [stop, error] = std::from_chars(value, end, count);
    // With digits assured, this turns away "0" and values too large for long.
    if (error != std::errc() || stop != end || count < 1) {
        return false;
    }
    workers = static_cast<std::size_t>(count);
    return true;
}

}  // namespace kelvane
