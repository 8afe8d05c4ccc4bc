// pcm_sink: the raw output file of the PCM, written without any user-space buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace kelvane {

// Every write goes to the kernel at once, so a failed write is seen by the call that made it. The failure
// state is sticky: once a write fails, every later write fails without touching the file.
class pcm_sink {
public:
    pcm_sink() = default;
    ~pcm_sink();
    pcm_sink(const pcm_sink&) = delete;
    pcm_sink& operator=(const pcm_sink&) = delete;

    // Creates the file or truncates it to length 0, in binary mode. False when it cannot be opened. A narrow
    // path goes to the system as it is.
    [[nodiscard]] bool open(const platform::system_path& path);
    [[nodiscard]] bool open(const std::string& path);
    // Writes all count bytes or sets the failure state; a write of 0 bytes makes no system call.
    void write(const void* bytes, std::size_t count);
    [[nodiscard]] bool failed() const noexcept { return failed_; }
    // The number of bytes that reached the file, which is the write position.
    [[nodiscard]] std::uint64_t position() const noexcept { return position_; }
    // A position that no whole write may pass (the index of music.dat holds 32-bit offsets); the writer
    // asks room() before it writes, and the sink itself refuses nothing on account of it.
    void set_end_limit(std::uint64_t limit) noexcept { end_limit_ = limit; }
    [[nodiscard]] std::uint64_t room() const noexcept { return position_ >= end_limit_ ? 0 : end_limit_ - position_; }

    // Positioned operations, for writers that know each byte's place: safe from several threads at once, and
    // apart from the sequential state above (they neither read nor set the failure state or the position).
    // Each is all or nothing for the caller; on false, error holds the system's code.
    [[nodiscard]] bool write_at(const void* bytes, std::size_t count, std::uint64_t offset, int& error) const;
    [[nodiscard]] bool read_at(void* bytes, std::size_t count, std::uint64_t offset, int& error) const;
    // Moves count bytes from from to a lower place to, through buffer (its capacity given): ascending, so a
    // source that overlaps the target is read before it is overwritten.
    [[nodiscard]] bool move_down(std::uint64_t from, std::uint64_t to, std::uint64_t count, char* buffer,
                                 std::size_t capacity, int& error) const;
    // Cuts the file to length bytes.
    [[nodiscard]] bool truncate(std::uint64_t length, int& error) const;

    void close();

private:
    [[nodiscard]] bool take(int descriptor);

    int descriptor_ = -1;
    bool failed_ = false;
    std::uint64_t position_ = 0;
    std::uint64_t end_limit_ = UINT64_MAX;
};

}  // namespace kelvane
