// output_writer: the system's calls.
#include "driver/outputs/output_writer.h"

#include <cerrno>

#include "platform/platform.h"

namespace kelvane {

platform::transfer_result output_writer::write(int descriptor, const void* bytes, std::size_t count) const
{
    return platform::write_raw(descriptor, bytes, count);
}

// One attempt, which may take fewer than count bytes: music_file::write_at calls again for the
// rest and fails once nothing is taken.
platform::transfer_result output_writer::write_at(int descriptor, const void* bytes, std::size_t count,
                                                  std::uint64_t offset) const
{
    return platform::write_raw_at(descriptor, bytes, count, offset);
}

platform::file_status output_writer::truncate(int descriptor, std::uint64_t length) const
{
    return platform::truncate_raw(descriptor, length);
}

const output_writer& system_output_writer()
{
    // Built once, on the first call, even when several threads race to it.
    static const output_writer writer;
    return writer;
}

bool is_space_error(int error) noexcept
{
#ifdef EDQUOT
    if (error == EDQUOT) {
        return true;
    }
#endif
    // Error 0, left when a write took nothing and the system named no reason, gives false.
    return error == ENOSPC || error == EFBIG;
}

}  // namespace kelvane
