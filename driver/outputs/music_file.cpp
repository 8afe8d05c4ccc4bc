// music_file over the system's raw file descriptor: every transfer loops until the system took all bytes or
// refused them.
#include "driver/outputs/music_file.h"

#include "platform/platform.h"

namespace kelvane {

music_file::~music_file()
{
    close();
}

bool music_file::open(const platform::system_path& path)
{
    close();
    return take(platform::open_raw_output(path));
}

bool music_file::open(const std::string& path)
{
    close();
    return take(platform::open_raw_output(path));
}

bool music_file::take(int descriptor)
{
    descriptor_ = descriptor;
    // A file that could not be opened takes no bytes, so it counts as failed from the start.
    failed_ = descriptor_ < 0;
    error_ = failed_ ? platform::last_file_error() : 0;
    if (!failed_) {
        // Pieces are written ahead at their offsets: the gaps between stay holes where the system must be asked.
        platform::prefer_sparse(descriptor_);
    }
    return !failed_;
}

bool music_file::clear()
{
    int error = 0;
    if (!cut_to(0, error)) {
        failed_ = true;
        error_ = error;
        return false;
    }
    return true;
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

bool music_file::write_at(const void* bytes, std::size_t count, std::uint64_t offset, int& error) const
{
    return transfer_all(static_cast<const unsigned char*>(bytes), count, offset, error,
                        [this](const unsigned char* next, std::size_t left, std::uint64_t at, int& code) {
                            return writer_->write_at(descriptor_, next, left, at, code);
                        });
}

bool music_file::read_at(void* bytes, std::size_t count, std::uint64_t offset, int& error) const
{
    return transfer_all(static_cast<unsigned char*>(bytes), count, offset, error,
                        [this](unsigned char* next, std::size_t left, std::uint64_t at, int& code) {
                            return platform::read_raw_at(descriptor_, next, left, at, code);
                        });
}

bool music_file::move_down(std::uint64_t from, std::uint64_t to, std::uint64_t count, char* buffer,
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

bool music_file::truncate(std::uint64_t length, int& error) const
{
    return writer_->truncate(descriptor_, length, error);
}

bool music_file::cut_to(std::uint64_t length, int& error) const
{
    std::uint64_t now = 0;
    return !platform::regular_file_length(descriptor_, now) || now <= length || truncate(length, error);
}

void music_file::close()
{
    if (descriptor_ < 0) {
        return;
    }
    // The descriptor is released even when closing reports an error, which still means bytes may be lost.
    if (!platform::close_raw(descriptor_)) {
        if (!failed_) {
            error_ = platform::last_file_error();
        }
        failed_ = true;
    }
    descriptor_ = -1;
}

}  // namespace kelvane
