// music_file: music.dat, written at known places without any user-space buffer: positioned writes and reads, the
// move of a track within the file, and the final cut to the committed length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/outputs/output_file.h"
#include "driver/outputs/output_writer.h"
#include "platform/platform.h"

namespace kelvane {

// Music.dat offsets are written as 32-bit fields, so no track may reach past this position.
inline constexpr std::uint64_t music_data_limit = std::uint64_t{1} << 32;

// Every write goes to the kernel at once, so a failed write is seen by the call that made it. The positioned
// operations are safe from several threads at once; each is all or nothing for the caller and carries its
// failure's reason (the system's code, 0 when a call moved nothing and the system named no reason). A failed
// open, emptying or close is the file's own and stays: bytes may then be lost.
class music_file final : public output_file {
public:
    music_file() = default;
    explicit music_file(const output_writer& writer) : writer_(&writer) {}
    ~music_file() override;
    music_file(const music_file&) = delete;
    music_file& operator=(const music_file&) = delete;

    // Opens the file in binary mode, created when missing, its bytes kept. False when it cannot be opened. A
    // narrow path goes to the system as it is.
    [[nodiscard]] bool open(const platform::system_path& path) override;
    [[nodiscard]] bool open(const std::string& path);
    // Empties the file where it has a length (a device has none); false when that fails.
    [[nodiscard]] bool clear() override;
    // True once the open, the emptying or the close failed; it stays so.
    [[nodiscard]] bool failed() const noexcept override { return failed_; }
    // The system's code for that failure, 0 when it gave none.
    [[nodiscard]] int error() const noexcept override { return error_; }
    // The system's descriptor while open, -1 before.
    [[nodiscard]] int descriptor() const noexcept override { return descriptor_; }

    // Safe from several threads at once: the writes take turns.
    [[nodiscard]] platform::file_status write_at(const void* bytes, std::size_t count, std::uint64_t offset) const;
    [[nodiscard]] platform::file_status read_at(void* bytes, std::size_t count, std::uint64_t offset) const;
    // Moves count bytes from from to a lower place to, through buffer (its capacity given): ascending, so a
    // source that overlaps the target is read before it is overwritten.
    [[nodiscard]] platform::file_status move_down(std::uint64_t from, std::uint64_t to, std::uint64_t count,
                                                  char* buffer, std::size_t capacity) const;
    // Asks for the blocks of count bytes at offset to be allocated ahead of their writes (platform::reserve_raw);
    // blocks reserved past the file's end are let go by cut_to.
    void reserve(std::uint64_t offset, std::uint64_t count);
    // Cuts the file to length bytes.
    [[nodiscard]] platform::file_status truncate(std::uint64_t length) const;
    // Cuts the file to length bytes where that changes something: a regular file longer than that. A device
    // (/dev/null, /dev/full) has no length to cut.
    [[nodiscard]] platform::file_status cut_to(std::uint64_t length) const;

    void close() override;

private:
    [[nodiscard]] bool take(platform::opened_file file);
    void fail(int error);

    const output_writer* writer_ = &system_output_writer();
    int descriptor_ = -1;
    std::uint64_t reserved_end_ = 0;  // the end of the blocks asked for ahead of their writes
    bool failed_ = false;
    int error_ = 0;
};

}  // namespace kelvane
