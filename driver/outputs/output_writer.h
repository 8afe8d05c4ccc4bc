// output_writer: the calls that put the outputs' bytes into their files, the system's by default; tests give
// their own that fail as a full disk would.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane {

// The writes are those of platform::write_raw and platform::write_raw_at: the bytes taken, 0 when none were,
// -1 on an error with the system's code (an errno code) in error; the cut is platform::truncate_raw's. Safe from
// several threads at once.
class output_writer {
public:
    virtual ~output_writer() = default;
    [[nodiscard]] virtual std::int64_t write(int descriptor, const void* bytes, std::size_t count, int& error) const;
    [[nodiscard]] virtual std::int64_t write_at(int descriptor, const void* bytes, std::size_t count,
                                                std::uint64_t offset, int& error) const;
    [[nodiscard]] virtual bool truncate(int descriptor, std::uint64_t length, int& error) const;
};

[[nodiscard]] const output_writer& system_output_writer();

// Whether a write failed for want of room (a full file system, a quota, a file-size limit): one that more room
// may let through.
[[nodiscard]] bool is_space_error(int error) noexcept;

}  // namespace kelvane
