// What the machine offers the conversion: the CPUs the process may run on, the memory available, and the
// worker count that KELVANE_JOBS asks for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane {

// The number of CPUs this process may run on; at least 1.
[[nodiscard]] std::size_t available_cpus() noexcept;

// The memory the system can give without swapping (MemAvailable), in bytes; false when it cannot be read.
[[nodiscard]] bool available_memory(std::uint64_t& bytes);

// The value of KELVANE_JOBS: a positive decimal integer within the range of long, or unset or empty for cpus.
// workers is written only on success.
[[nodiscard]] bool parse_worker_count(const char* value, std::size_t cpus, std::size_t& workers) noexcept;

}  // namespace kelvane
