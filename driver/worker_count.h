// The worker count that KELVANE_JOBS asks for.
#pragma once

#include <cstddef>

namespace kelvane {

// The value of KELVANE_JOBS: a positive decimal integer within the range of long, or unset or empty for cpus.
// workers is written only on success.
[[nodiscard]] bool parse_worker_count(const char* value, std::size_t cpus, std::size_t& workers) noexcept;

}  // namespace kelvane
