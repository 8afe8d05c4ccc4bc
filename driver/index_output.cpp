// index_output: line feeds out as 0D 0A, everything else as it is, through a raw descriptor that keeps errno.
#include "driver/index_output.h"

#include <cstdint>

#include "platform/platform.h"

namespace kelvane {

index_output::~index_output()
{
    close();
}

bool index_output::take(int descriptor)
{
    close();
    pending_.clear();
    error_ = 0;
    failed_ = descriptor < 0;
    if (failed_) {
        error_ = platform::last_file_error();
        return false;
    }
    descriptor_ = descriptor;
    return true;
}

bool index_output::open(const platform::system_path& path)
{
    return take(platform::open_raw_output(path));
}

bool index_output::open(const std::string& path)
{
    return take(platform::open_raw_output(path));
}

void index_output::fail(int error)
{
    if (!failed_) {
        error_ = error;
    }
    failed_ = true;
    pending_.clear();
}

void index_output::write(std::string_view bytes)
{
    // A failed stream takes nothing more, as a file stream in a bad state would.
    if (failed_) {
        return;
    }
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t line_feed = bytes.find('\n', start);
        const std::size_t end = line_feed == std::string_view::npos ? bytes.size() : line_feed;
        pending_.append(bytes.data() + start, end - start);
        if (line_feed == std::string_view::npos) {
            break;
        }
        pending_.append("\r\n");
        start = line_feed + 1;
    }
}

void index_output::flush()
{
    if (failed_ || descriptor_ < 0) {
        return;
    }
    std::size_t done = 0;
    while (done < pending_.size()) {
        const std::int64_t written = platform::write_raw(descriptor_, pending_.data() + done, pending_.size() - done);
        if (written <= 0) {
            // A write that takes nothing leaves the system no code to tell.
            fail(written < 0 ? platform::last_file_error() : 0);
            return;
        }
        done += static_cast<std::size_t>(written);
    }
    pending_.clear();
}

void index_output::close()
{
    if (descriptor_ < 0) {
        return;
    }
    flush();
    const bool closed = platform::close_raw(descriptor_);
    descriptor_ = -1;
    if (!closed) {
        fail(platform::last_file_error());
    }
}

}  // namespace kelvane
