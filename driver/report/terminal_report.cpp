// terminal_report: the tool's English lines for a person at a terminal, and the paced progress line.
#include "driver/report/terminal_report.h"

#include <cstdio>
#include <utility>

#include "platform/platform.h"
#include "text/code_page_932.h"

namespace kelvane {
namespace {

constexpr std::string_view prefix = "kelvane: ";
constexpr auto quiet_start = std::chrono::milliseconds(500);
constexpr auto progress_interval = std::chrono::milliseconds(100);
constexpr std::size_t assumed_columns = 80;

// ": " and the system's words for code, or nothing when the system gave no code.
std::string reason(int code)
{
    return code == 0 ? std::string() : ": " + platform::file_error_text(code);
}

// MiB with one decimal, as the progress and the summary show sizes.
std::string mebibytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

class system_clock_source final : public report_clock {
public:
    [[nodiscard]] std::chrono::steady_clock::time_point now() const override
    {
        return std::chrono::steady_clock::now();
    }
};

}  // namespace

const report_clock& steady_report_clock()
{
    static const system_clock_source clock;
    return clock;
}

std::string terminal_form(std::string_view code_page_932_text, const std::string& code_set)
{
    std::string converted;
    if (!code_set.empty() && !is_code_page_932(code_set) &&
        convert_from_code_page_932(code_page_932_text, code_set.c_str(), converted)) {
        return converted;
    }
    return std::string(code_page_932_text);
}

std::string_view fault_words(track_fault fault)
{
    switch (fault) {
    case track_fault::not_vorbis: return "not an Ogg Vorbis stream";
    case track_fault::damaged_stream: return "the stream is damaged";
    case track_fault::hole: return "a hole in the stream";
    case track_fault::channel_change: return "a link of another channel count";
    case track_fault::too_long: return "PCM of 2 GiB or more";
    case track_fault::past_limit: return "past the 4 GiB limit of music.dat";
    case track_fault::out_of_memory: return "out of memory";
    case track_fault::archive_read: return "the archive could not be read";
    case track_fault::write_failed: return "music.dat could not be written";
    }
    return "left out";
}

std::string archive_line(const archive_opening& opening, const std::string& path)
{
    switch (opening.status) {
    case archive_status::opened:
    case archive_status::reader_failed:
        return std::string();
    case archive_status::missing:
        return std::string(prefix) + "missing archive " + path + reason(opening.error);
    case archive_status::unreadable:
        return std::string(prefix) + "cannot read archive " + path + reason(opening.error);
    case archive_status::not_an_archive:
        return std::string(prefix) + path + " is not an archive of the game (its entry table fails the checks)";
    case archive_status::no_memory:
        return std::string(prefix) + "no storage for the entry table of " + path;
    }
    return std::string();
}

std::string failure_line(const conversion_failure& failure, const conversion_paths& paths)
{
    using kind = conversion_failure::kind;
    switch (failure.what) {
    case kind::none:
    case kind::no_thread:
        return std::string();
    case kind::music_not_created:
        return std::string(prefix) + "cannot create " + paths.music + reason(failure.error);
    case kind::index_not_created:
        return std::string(prefix) + "cannot create " + paths.index + reason(failure.error);
    case kind::music_write_failed:
        return std::string(prefix) + "writing " + paths.music + " failed" + reason(failure.error);
    case kind::index_write_failed:
        return std::string(prefix) + "writing " + paths.index + " failed" + reason(failure.error);
    case kind::archive_read_failed:
        return std::string(prefix) + "reading " + paths.archive_b + " failed" + reason(failure.error);
    case kind::storage_refused:
        return std::string(prefix) + "storage for a track could not be had: " + paths.music + " is incomplete";
    }
    return std::string();
}

terminal_report::terminal_report(std::string code_set, std::size_t columns, const report_clock& clock,
                                 terminal_writer writer)
    : code_set_(std::move(code_set)),
      columns_(columns == 0 ? assumed_columns : columns),
      clock_(clock),
      writer_(std::move(writer)),
      start_(clock.now())
{
}

std::string terminal_report::convert(std::string_view code_page_932_text) const
{
    return terminal_form(code_page_932_text, code_set_);
}

void terminal_report::erase_progress()
{
    if (shown_width_ == 0) {
        return;
    }
    std::string blank(shown_width_ + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    writer_(blank);
    shown_width_ = 0;
}

void terminal_report::say(std::string_view line)
{
    erase_progress();
    std::string text(line);
    text.push_back('\n');
    writer_(text);
}

void terminal_report::show_progress()
{
    const auto now = clock_.now();
    if (now - start_ < quiet_start || (ever_shown_ && now - last_shown_ < progress_interval)) {
        return;
    }
    std::string text = std::string(prefix) + std::to_string(written_) + " of " + std::to_string(tracks_) +
                       " tracks written, " + mebibytes(music_bytes_) + " of PCM";
    // The last column stays free: a terminal wraps a line that fills it.
    if (text.size() > columns_ - 1) {
        text.resize(columns_ - 1);
    }
    const std::size_t width = text.size();
    if (width < shown_width_) {
        text.append(shown_width_ - width, ' ');
    }
    text.insert(text.begin(), '\r');
    writer_(text);
    shown_width_ = width < shown_width_ ? shown_width_ : width;
    last_shown_ = now;
    ever_shown_ = true;
}

void terminal_report::conversion_started(std::size_t tracks)
{
    tracks_ = tracks;
    show_progress();
}

void terminal_report::track_written(const std::string& /*key*/, std::uint64_t music_bytes)
{
    ++written_;
    music_bytes_ = music_bytes;
    show_progress();
}

void terminal_report::track_left_out(const std::string& key, track_fault fault)
{
    // After a failed read of the archive or write of music.dat every later track fails alike: one line.
    if (fault == track_fault::archive_read || fault == track_fault::write_failed) {
        bool& told = fault == track_fault::archive_read ? archive_read_told_ : write_failure_told_;
        if (!told) {
            say(std::string(prefix) + "track " + convert(key) + " and every later one left out: " +
                std::string(fault_words(fault)));
        }
        told = true;
    } else {
        say(std::string(prefix) + "track " + convert(key) + " left out: " + std::string(fault_words(fault)));
    }
    show_progress();
}

void terminal_report::loop_entry_unread(const std::string& key)
{
    say(std::string(prefix) + "track " + convert(key) + ": its loop-point entry could not be read, it loops whole");
    show_progress();
}

void terminal_report::conversion_finished(const conversion_result& result, const conversion_paths& paths)
{
    erase_progress();
    if (const std::string line = failure_line(result.failure, paths); !line.empty()) {
        say(line);
    }
    using kind = conversion_failure::kind;
    if (result.failure.what == kind::music_not_created || result.failure.what == kind::index_not_created ||
        result.failure.what == kind::no_thread) {
        return;
    }
    const double seconds = std::chrono::duration<double>(clock_.now() - start_).count();
    char taken[32];
    std::snprintf(taken, sizeof taken, "%.1f s", seconds);
    say(std::string(prefix) + std::to_string(result.tracks_written) + " tracks written, " +
        std::to_string(result.tracks_left_out) + " left out, " + mebibytes(result.music_bytes) + " in " +
        paths.music + ", " + taken);
}

}  // namespace kelvane
