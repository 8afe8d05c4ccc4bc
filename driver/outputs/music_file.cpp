// music_file over the system's raw file descriptor: every transfer loops until the system took all bytes or
// refused them.
#include "driver/outputs/music_file.h"

#include <algorithm>
#include <mutex>

#include "platform/platform.h"

namespace kelvane {
namespace {

// Guards the writes to music.dat (a run has one), which take turns. The system takes turns anyway (ext4 holds the
// file's lock over each buffered write), but a writer waiting for it there spins while the one holding it copies,
// and more so while the system holds writers back for unwritten pages (measured at 15 workers right after 3 GB
// were written elsewhere: a quarter of all CPU time); waiting here sleeps.
std::mutex music_writes;

}  // namespace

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

bool music_file::take(platform::opened_file file)
{
    failed_ = false;
    error_ = 0;
    descriptor_ = file.descriptor;
    // A file that could not be opened takes no bytes, so it counts as failed from the start.
    if (!file) {
        fail(file.error);
    } else {
        // Pieces are written ahead at their offsets: the gaps between stay holes where the system must be asked.
        platform::prefer_sparse(descriptor_);
    }
    return !failed_;
}

void music_file::fail(int error)
{
    if (!failed_) {
        error_ = error;
    }
    failed_ = true;
}

bool music_file::clear()
{
    if (const platform::file_status cut = cut_to(0); !cut) {
        fail(cut.error);
    }
    return !failed_;
}

namespace {

// Repeats a positioned transfer until count bytes are done; a call that moves nothing ends it (a write that takes
// nothing would loop for ever, and a read that gets nothing is the file's end), and the system names no reason.
template <typename byte_type, typename transfer_function>
platform::file_status transfer_all(byte_type* bytes, std::size_t count, std::uint64_t offset,
                                   transfer_function transfer)
{
    while (count != 0) {
        const platform::transfer_result done = transfer(bytes, count, offset);
        if (done.failed || done.bytes == 0) {
            return {true, done.error};
        }
        bytes += done.bytes;
        count -= done.bytes;
        offset += done.bytes;
    }
    return {};
}

}  // namespace

platform::file_status music_file::write_at(const void* bytes, std::size_t count, std::uint64_t offset) const
{
    const std::lock_guard turn(music_writes);
    return transfer_all(static_cast<const unsigned char*>(bytes), count, offset,
                        [this](const unsigned char* next, std::size_t left, std::uint64_t at) {
                            return writer_->write_at(descriptor_, next, left, at);
                        });
}

platform::file_status music_file::read_at(void* bytes, std::size_t count, std::uint64_t offset) const
{
    return transfer_all(static_cast<unsigned char*>(bytes), count, offset,
                        [this](unsigned char* next, std::size_t left, std::uint64_t at) {
                            return platform::read_raw_at(descriptor_, next, left, at);
                        });
}

platform::file_status music_file::move_down(std::uint64_t from, std::uint64_t to, std::uint64_t count, char* buffer,
                                            std::size_t capacity) const
{
    while (count != 0) {
        const std::size_t step = count < capacity ? static_cast<std::size_t>(count) : capacity;
        if (const platform::file_status read = read_at(buffer, step, from); !read) {
            return read;
        }
        if (const platform::file_status written = write_at(buffer, step, to); !written) {
            return written;
        }
        from += step;
        to += step;
        count -= step;
    }
    return {};
}

platform::file_status music_file::truncate(std::uint64_t length) const
{
    return writer_->truncate(descriptor_, length);
}

void music_file::reserve(std::uint64_t offset, std::uint64_t count)
{
    platform::reserve_raw(descriptor_, offset, count);
    reserved_end_ = std::max(reserved_end_, offset + count);
}

platform::file_status music_file::cut_to(std::uint64_t length) const
{
    std::uint64_t now = 0;
    if (!platform::regular_file_length(descriptor_, now) || now < length) {
        return {};
    }
    if (now == length) {
        // Nothing to cut, but blocks reserved past the end, for tracks never written there, are let go (setting
        // the length the file has frees them); only a hint, as the reservation was.
        if (reserved_end_ > now) {
            (void)platform::truncate_raw(descriptor_, now);
        }
        return {};
    }
    return truncate(length);
}

void music_file::close()
{
    if (descriptor_ < 0) {
        return;
    }
    // The descriptor is released even when closing reports an error, which still means bytes may be lost.
    if (const platform::file_status closed = platform::close_raw(descriptor_); !closed) {
        fail(closed.error);
    }
    descriptor_ = -1;
}

}  // namespace kelvane
