// terminal_report: what a person at a terminal is told: a line for every failure and every track left out, a
// progress line rewritten in place while tracks convert, and a summary. Files and pipes never get any of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "archive/archive_reader.h"
#include "core/track_fault.h"
#include "driver/report/conversion_report.h"

namespace kelvane {

// The clock that paces the progress line and times the run; tests give their own.
class report_clock {
public:
    virtual ~report_clock() = default;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point now() const = 0;
};
[[nodiscard]] const report_clock& steady_report_clock();

// Text as a terminal of code_set shows it: the code page 932 bytes converted into that code set, or as they are
// when it is empty, is code page 932 itself, or cannot hold the text.
[[nodiscard]] std::string terminal_form(std::string_view code_page_932_text, const std::string& code_set);

// The tool's words for a track left out, e.g. "the stream is damaged".
[[nodiscard]] std::string_view fault_words(track_fault fault);

// The lines for what ends a run before the conversion, "kelvane: " first; empty for an opening that went well or
// a reader failed before (its failure had its line then). path is shown as the system gives it.
[[nodiscard]] std::string archive_line(const archive_opening& opening, const std::string& path);

// The paths a conversion's lines name, as the system gives them.
struct conversion_paths {
    std::string music;      // music.dat
    std::string index;      // titles_th105.txt
    std::string archive_b;  // th105b.dat
};
// The line for why a conversion ended with status 1; empty for none, and for no decoding thread, whose message
// the conversion gives itself.
[[nodiscard]] std::string failure_line(const conversion_failure& failure, const conversion_paths& paths);

// Where the finished text goes: bytes for the terminal, to be written and flushed at once.
using terminal_writer = std::function<void(std::string_view)>;

// Told of a conversion's events in key order (conversion_observer), and given every other line of the run.
class terminal_report final : public conversion_observer {
public:
    // Progress is paced from now: no line for the first half second, then at most ten a second. columns 0: the
    // width is unknown, 80 is taken.
    terminal_report(std::string code_set, std::size_t columns, const report_clock& clock, terminal_writer writer);

    // One whole line of the tool's own (a progress line is erased first); its line feed is added.
    void say(std::string_view line);
    // Code page 932 text (keys, titles, the Japanese texts) in the terminal's code set.
    [[nodiscard]] std::string convert(std::string_view code_page_932_text) const;

    void conversion_started(std::size_t tracks) override;
    void track_written(const std::string& key, std::uint64_t music_bytes) override;
    void track_left_out(const std::string& key, track_fault fault) override;
    void loop_entry_unread(const std::string& key) override;

    // The end of a conversion: the progress line erased, the failure's line if there is one, and for a run that
    // got to its tracks the summary.
    void conversion_finished(const conversion_result& result, const conversion_paths& paths);

private:
    void show_progress();
    void erase_progress();

    std::string code_set_;
    std::size_t columns_;
    const report_clock& clock_;
    terminal_writer writer_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_shown_{};
    bool ever_shown_ = false;
    std::size_t shown_width_ = 0;  // characters of the progress line now on the terminal; 0: none
    std::size_t tracks_ = 0;
    std::size_t written_ = 0;
    std::uint64_t music_bytes_ = 0;
    bool archive_read_told_ = false;
    bool write_failure_told_ = false;
};

}  // namespace kelvane
