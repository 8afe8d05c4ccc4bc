// output_writer: the calls that put the outputs' bytes into their files, the system's by default; tests give
// their own that fail as a full disk would.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kelvane {

// The writes are those of platform::write_raw and platform::write_raw_at, the cut platform::truncate_raw's: each
// result carries its failure's reason. Safe from several threads at once.
class output_writer {
public:
    virtual ~output_writer() = default;
    [[nodiscard]] virtual platform::transfer_result write(int descriptor, const void* bytes, std::size_t count) const;
    [[nodiscard]] virtual platform::transfer_result write_at(int descriptor, const void* bytes, std::size_t count,
                                                             std::uint64_t offset) const;
    [[nodiscard]] virtual platform::file_status truncate(int descriptor, std::uint64_t length) const;
};

[[nodiscard]] const output_writer& system_output_writer();

// Whether a write failed for want of room (a full file system, a quota, a file-size limit): one that more room
// may let through.
[[nodiscard]] bool is_space_error(int error) noexcept;

}  // namespace kelvane
