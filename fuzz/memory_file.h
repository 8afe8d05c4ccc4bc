// A file that lives only in memory (memfd), refilled with each fuzz input, for the readers that open a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace kelvane::fuzz {

// The path /proc/self/fd/N opens the same bytes afresh, as an archive on disk would be opened; nothing is left
// behind on disk when a run ends in a crash.
class memory_file {
public:
    memory_file() : descriptor_(memfd_create("kelvane-fuzz", 0))
    {
        if (descriptor_ < 0) {
            throw std::runtime_error("memfd_create failed");
        }
        path_ = "/proc/self/fd/" + std::to_string(descriptor_);
    }
    ~memory_file() { close(descriptor_); }
    memory_file(const memory_file&) = delete;
    memory_file& operator=(const memory_file&) = delete;

    void fill(const void* data, std::size_t count)
    {
        const char* bytes = static_cast<const char*>(data);
        if (ftruncate(descriptor_, 0) != 0) {
            throw std::runtime_error("ftruncate failed");
        }
        std::size_t done = 0;
        while (done < count) {
            const ssize_t wrote = pwrite(descriptor_, bytes + done, count - done, static_cast<off_t>(done));
            if (wrote <= 0) {
                throw std::runtime_error("pwrite failed");
            }
            done += static_cast<std::size_t>(wrote);
        }
    }

    [[nodiscard]] const std::string& path() const { return path_; }

private:
    int descriptor_;
    std::string path_;
};

}  // namespace kelvane::fuzz
