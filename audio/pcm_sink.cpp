// pcm_sink over a POSIX descriptor: every write loops until the kernel took all bytes or refused them.
#include "audio/pcm_sink.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kelvane {

pcm_sink::~pcm_sink()
{
    close();
}

bool pcm_sink::open(const std::string& path)
{
    close();
    position_ = 0;
    descriptor_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // A sink that could not be opened takes no bytes, so it counts as failed from the start.
    failed_ = descriptor_ < 0;
    return !failed_;
}

void pcm_sink::write(const void* bytes, std::size_t count)
{
    if (count == 0 || failed_) {
        return;
    }
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (count != 0) {
        const ssize_t written = ::write(descriptor_, next, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write that takes nothing would loop for ever; it counts as failed like an error does.
        if (written <= 0) {
            failed_ = true;
            return;
        }
        const auto taken = static_cast<std::size_t>(written);
        next += taken;
        count -= taken;
        position_ += taken;
    }
}

void pcm_sink::close()
{
    if (descriptor_ < 0) {
        return;
    }
    // Linux releases the descriptor even when close reports an error, so it is never retried; the error
    // (a delayed write error of the file system) still means bytes may be lost.
    if (::close(descriptor_) != 0 && errno != EINTR) {
        failed_ = true;
    }
    descriptor_ = -1;
}

}  // namespace kelvane
