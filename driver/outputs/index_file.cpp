// index_file: line feeds out as 0D 0A, everything else as it is, through a raw descriptor that keeps errno.
#include "driver/outputs/index_file.h"

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace kelvane {

// Gathers the index text in memory and puts it into the file one complete flush at a time. Text
// collects in pending_ with its line feeds widened, a flush hands it to the writer, and flushed_
// counts the bytes of the flushes that went through whole. When a flush fails, the file is cut
// back to that count and further text is refused until forget_failure succeeds. flushed_ starts at
// 0 on every open, whatever the file already holds, so clear belongs before the first line.
index_file::~index_file()
{
    close();
}

bool index_file::take(platform::opened_file file)
{
    // Text still pending goes to the previous file first; the resets below then wipe any failure
    // that this close recorded.
    close();
    pending_.clear();
    error_ = 0;
    flushed_ = 0;
    cut_ = false;
    failed_ = !file;
    if (failed_) {
        error_ = file.error;
        return false;
    }
    descriptor_ = file.descriptor;
    return true;
}

bool index_file::open(const platform::system_path& path)
{
    return take(platform::open_raw_output(path));
}

bool index_file::open(const std::string& path)
{
    return take(platform::open_raw_output(path));
}

bool index_file::clear()
{
    std::uint64_t length = 0;
    // An empty file or one without a length is left alone, and a stream that had failed earlier
    // still gives false.
    if (descriptor_ >= 0 && platform::regular_file_length(descriptor_, length) && length != 0) {
        if (const platform::file_status cut = writer_->truncate(descriptor_, 0); !cut) {
            fail(cut.error);
        }
    }
    return !failed_;
}

void index_file::fail(int error)
{
    if (!failed_) {
        error_ = error;
    }
    failed_ = true;
    pending_.clear();
}

void index_file::write(std::string_view bytes)
{
    // A failed stream takes nothing more, as a file stream in a bad state would.
    if (failed_) {
        return;
    }
    std::size_t start = 0;
    // For "ab\nc" the first pass appends "ab" and 0D 0A and sets start to 3; the second finds no
    // line feed, appends "c" and leaves.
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

void index_file::write_header()
{
    write(index_header);
    write("\n");
    flush();
}

namespace {

std::string_view hex_field(std::uint32_t value, char (&digits)[9])
{
    // Eight digits and the terminating null fill the nine bytes: 6699 gives 00001a2b. The view
    // points into the caller's buffer and holds only until that is filled again.
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(value));
    return std::string_view(digits, 8);
}

}  // namespace

void index_file::write_line(std::uint32_t track_offset, const loop_points& points, const std::string& title)
{
    // One buffer serves all three numbers, since write copies each into pending_ before the next
    // overwrites it.
    char digits[9];
    write(hex_field(track_offset, digits));
    write(",");
    write(hex_field(points.intro_bytes, digits));
    write(",");
    write(hex_field(points.loop_bytes, digits));
    write(",");
    write(title);
    write("\n");
    flush();
}

void index_file::flush()
{
    if (failed_ || descriptor_ < 0) {
        return;
    }
    std::size_t done = 0;
    while (done < pending_.size()) {
        const platform::transfer_result written =
            writer_->write(descriptor_, pending_.data() + done, pending_.size() - done);
        if (written.failed || written.bytes == 0) {
            // A write that takes nothing leaves the system no code to tell.
            fail(written.error);
            cut_back();
            return;
        }
        done += written.bytes;
    }
    // Counted only when all of pending_ is out, so a partial write never moves the point to cut
    // back to.
    flushed_ += pending_.size();
    pending_.clear();
}

void index_file::cut_back()
{
    // A device (/dev/null, /dev/full) has no length to cut, and a file no longer than its whole lines has
    // nothing past them.
    std::uint64_t length = 0;
    // With flushed_ at 100 and 25 bytes of a 40-byte line written, a file of 125 bytes is cut to
    // 100.
    cut_ = !platform::regular_file_length(descriptor_, length) || length <= flushed_ ||
           static_cast<bool>(writer_->truncate(descriptor_, flushed_));
}

bool index_file::forget_failure()
{
    std::uint64_t length = 0;
    // A device counts as cut back but is refused here, as it has no length. The failure emptied
    // pending_, so after a true result the caller writes the whole line again.
    if (descriptor_ < 0 || !cut_ || !platform::regular_file_length(descriptor_, length) ||
        platform::seek_raw(descriptor_, static_cast<std::int64_t>(flushed_), platform::seek_origin::start).failed) {
        return false;
    }
    failed_ = false;
    error_ = 0;
    cut_ = false;
    return true;
}

void index_file::close()
{
    if (descriptor_ < 0) {
        return;
    }
    flush();
    const platform::file_status closed = platform::close_raw(descriptor_);
    // From here another close, such as the destructor's, returns at once, even if the system
    // reported an error for this one.
    descriptor_ = -1;
    if (!closed) {
        fail(closed.error);
    }
}

}  // namespace kelvane
