// pcm_sink over the system's raw file descriptor: every write loops until the system took all bytes or refused them.
#include "audio/pcm_sink.h"

#include "platform/platform.h"

namespace kelvane {

pcm_sink::~pcm_sink()
{
    close();
}

bool pcm_sink::open(const platform::system_path& path)
{
    close();
    return take(platform::open_raw_output(path));
}

bool pcm_sink::open(const std::string& path)
{
    close();
    return take(platform::open_raw_output(path));
}

bool pcm_sink::take(int descriptor)
{
    position_ = 0;
    descriptor_ = descriptor;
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
        const std::int64_t written = platform::write_raw(descriptor_, next, count);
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

namespace {

// Repeats a positioned transfer until count bytes are done; a call that moves nothing ends it (a write that takes
// nothing would loop for ever, and a read that gets nothing is the file's end), and the system names no reason.
template <typename byte_type, typename transfer_function>
bool transfer_all(byte_type* bytes, std::size_t count, std::uint64_t offset, int& error, transfer_function transfer)
{
    while (count != 0) {
        const std::int64_t done = transfer(bytes, count, offset, error);
        if (done <= 0) {
            if (done == 0) {
                error = 0;
            }
            return false;
        }
        const auto taken = static_cast<std::size_t>(done);
        bytes += taken;
        count -= taken;
        offset += taken;
    }
    return true;
}

}  // namespace

bool pcm_sink::write_at(const void* bytes, std::size_t count, std::uint64_t offset, int& error) const
{
    return transfer_all(static_cast<const unsigned char*>(bytes), count, offset, error,
                        [this](const unsigned char* next, std::size_t left, std::uint64_t at, int& code) {
                            return platform::write_raw_at(descriptor_, next, left, at, code);
                        });
}

bool pcm_sink::read_at(void* bytes, std::size_t count, std::uint64_t offset, int& error) const
{
    return transfer_all(static_cast<unsigned char*>(bytes), count, offset, error,
                        [this](unsigned char* next, std::size_t left, std::uint64_t at, int& code) {
                            return platform::read_raw_at(descriptor_, next, left, at, code);
                        });
}

bool pcm_sink::move_down(std::uint64_t from, std::uint64_t to, std::uint64_t count, char* buffer,
                         std::size_t capacity, int& error) const
{
    while (count != 0) {
        const std::size_t step = count < capacity ? static_cast<std::size_t>(count) : capacity;
        if (!read_at(buffer, step, from, error) || !write_at(buffer, step, to, error)) {
            return false;
        }
        from += step;
        to += step;
        count -= step;
    }
    return true;
}

bool pcm_sink::truncate(std::uint64_t length, int& error) const
{
    return platform::truncate_raw(descriptor_, length, error);
}

void pcm_sink::close()
{
    if (descriptor_ < 0) {
        return;
    }
    // The descriptor is released even when closing reports an error, which still means bytes may be lost.
    if (!platform::close_raw(descriptor_)) {
        failed_ = true;
    }
    descriptor_ = -1;
}

}  // namespace kelvane
