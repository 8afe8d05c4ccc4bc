// terminal_report: what a person at a terminal is told: a line for every failure and every track left out, with
// a hint where one helps, a progress line rebuilt to the terminal's width while tracks convert, and a summary.
// Files and pipes never get any of it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_reader.h"
#include "core/track_fault.h"
#include "driver/report/conversion_report.h"
#include "driver/report/report_lines.h"
#include "driver/report/run_report.h"
#include "musiclist/music_list.h"

namespace kelvane {

// The clock that paces the progress line and times the run; tests give their own.
class report_clock {
public:
    virtual ~report_clock() = default;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point now() const = 0;
};
[[nodiscard]] const report_clock& steady_report_clock();

// The terminal's width in characters now, asked at every redraw (0: unknown, 80 is taken); tests give their own.
using terminal_width = std::function<std::size_t()>;

// Text as a terminal of code_set shows it: the code page 932 bytes converted into that code set, or as they are
// when it is empty, is code page 932 itself, or cannot hold the text.
[[nodiscard]] std::string terminal_form(std::string_view code_page_932_text, const std::string& code_set);

// The tool's words for why a track was left out, e.g. "its stream is damaged".
[[nodiscard]] std::string_view fault_words(track_fault fault);

// After the directory line: why the folder argument, as shown, is no directory (error an errno code, 0: none
// known), and for an argument that looks like an option what the tool takes.
// holder, when not empty, is the folder that holds the file given (one of the game's archives, or beside them).
[[nodiscard]] report_lines folder_lines(const std::string& shown_folder, int error,
                                        const std::string& holder = std::string());
// For the error that the folder's test or paths raised: the folder and the error in plain words.
[[nodiscard]] std::string folder_error_line(const std::string& shown_folder, const std::exception& error);

// What ends a run before the conversion; empty for an opening that went well or a reader failed before (its
// failure had its line then). path is shown as the system gives it.
// For a missing archive, found says where the game's archives were found instead, for the hint.
[[nodiscard]] report_lines archive_lines(const archive_opening& opening, const std::string& path,
                                         const found_game& found = {});

// Why a conversion ended with status 1; empty for none, and for no decoding thread, whose message the
// conversion gives itself. workers_ran: the most decoding threads that ran at once (one fewer is a hint only where
// it was more than one). output_read_only: the output that could not be made is a read-only file in a folder
// that allows writing.
[[nodiscard]] report_lines failure_lines(const conversion_failure& failure, const conversion_paths& paths,
                                         std::size_t workers_ran, bool output_read_only = false);

// "kelvane: interrupted: titles_th105.txt lists 9 of 31 tracks; run again to convert them all".
[[nodiscard]] std::string interrupted_line(std::size_t listed, std::size_t tracks);
// What a full disk left: the tracks music.dat kept, the PCM of every track (exact, or judged from the entries),
// and what the file system that holds the game folder (where, as the system names it) had free.
struct space_shortfall {
    std::size_t kept_tracks = 0;
    std::uint64_t kept_bytes = 0;
    std::uint64_t needed = 0;  // 0: not known
    bool needed_exact = true;
    std::uint64_t free = 0;
    std::string where;
};
// "kelvane: 11 tracks kept (78.4 MiB); music.dat needs 380.0 MiB more than the 14.4 MiB free on /mnt": the room
// the next run lacks, with what music.dat holds now counted as free, since that run writes it anew ("about" when
// judged).
[[nodiscard]] std::string space_line(const space_shortfall& shortfall);

// Where the finished text goes: bytes for the terminal, to be written and flushed at once.
using terminal_writer = report_writer;

// Told of a conversion's events in key order (conversion_observer), and of every other event of the run.
// Everything it shows has its control bytes spelled out (shown_text), whatever names it holds.
class terminal_report final : public run_report {
public:
    // Progress is paced from now: no line for the first half second, then at most ten a second.
    terminal_report(std::string code_set, terminal_width columns, const report_clock& clock,
                    terminal_writer writer);

    // Whole lines, each with its line feed added (a progress line is erased first).
    void say(std::string_view line);
    void say(const report_lines& lines);
    // Code page 932 text (keys, titles, the Japanese texts) in the terminal's code set.
    [[nodiscard]] std::string convert(std::string_view code_page_932_text) const;
    // The titles that name the tracks in the lines beside their keys; none until this is called. titles must
    // outlive the report's calls.
    void name_tracks_from(const music_list& titles);

    void arguments_ignored(const std::vector<std::string>& ignored) override;
    void setting_wrong(std::string_view message) override;
    void folder_not_directory(const std::string& shown_folder, int error, const std::string& holder) override;
    void folder_failed(const std::string& shown_folder, const std::exception& error) override;
    void tell(const report_lines& lines) override;
    void titles_known(const music_list& titles) override;
    void titles_missing(const report_lines& lines) override;
    void entries_known(std::vector<std::uint64_t> sizes,
                       const std::function<std::vector<std::uint64_t>()>& judged_pcm = {}) override;
    void memory_short_to_start(const std::string& message, std::uint64_t least, bool limit) override;
    void conversion_message(const std::string& message) override;
    void conversion_ended(const conversion_result& result, const conversion_paths& paths,
                          const ending_query& facts) override;

    void conversion_started(std::size_t tracks) override;
    void pcm_total_known(std::uint64_t pcm_bytes) override;
    void tracks_laid_out(std::size_t tracks, std::uint64_t pcm_bytes) override;
    void pcm_decoded(std::uint64_t bytes) override;
    void track_written(const std::string& key, std::uint64_t music_bytes) override;
    void track_left_out(const std::string& key, track_fault fault) override;
    void loop_entry_unread(const std::string& key) override;

    // The end of a conversion: the progress line erased, the failure's lines if there are any (for a full disk
    // with space, what the file system that holds music.dat had free then), the tracks left out by the failure,
    // and for a run that got to its tracks the summary.
    void conversion_finished(const conversion_result& result, const conversion_paths& paths,
                             const ending_facts& facts = {});
    // An interrupted conversion, after its files are cut to the tracks listed: the progress line erased and
    // interrupted_line.
    void conversion_interrupted(std::size_t listed, std::size_t tracks) override;
    // A conversion that ran out of space: space_line, before the tracks left out.
    void space_short(const space_shortfall& shortfall);

private:
    // The PCM of the whole run: exact, judged from the entries, or not known yet.
    struct pcm_estimate {
        std::uint64_t bytes = 0;  // 0: not known
        bool exact = false;
    };
    [[nodiscard]] pcm_estimate total_estimate() const;
    void say_now(std::string_view line);
    void say_now(const report_lines& lines);
    [[nodiscard]] std::string track_name(const std::string& key) const;
    [[nodiscard]] std::size_t usable_columns() const;
    [[nodiscard]] std::string progress_text(std::chrono::steady_clock::time_point now, std::size_t room) const;
    void show_progress();
    void erase_progress();
    void say_held();

    // Guards all below, and the terminal itself: the decoding threads redraw the progress too.
    mutable std::mutex lock_;
    std::string code_set_;
    terminal_width columns_;
    const report_clock& clock_;
    terminal_writer writer_;
    const music_list* titles_ = nullptr;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point converting_since_{};
    std::chrono::steady_clock::time_point last_shown_{};
    bool ever_shown_ = false;
    std::size_t shown_width_ = 0;  // characters of the progress line now on the terminal; 0: none
    std::size_t tracks_ = 0;
    std::size_t written_ = 0;
    std::uint64_t music_bytes_ = 0;
    std::uint64_t pcm_total_ = 0;  // 0: not known yet
    std::vector<std::uint64_t> entry_sizes_;
    std::uint64_t entries_bytes_ = 0;  // all of entry_sizes_
    std::vector<std::uint64_t> judged_pcm_;  // each track's PCM as its stream's ends tell it; 0: not told
    std::size_t laid_out_ = 0;          // the first tracks laid out
    std::uint64_t laid_out_entries_ = 0;  // their entries' bytes
    std::uint64_t laid_out_pcm_ = 0;    // and their PCM
    bool converting_ = false;           // between the start and the end, when decoding threads may redraw
    std::atomic<std::uint64_t> decoded_{0};  // PCM bytes decoded so far, outside the lock
    bool archive_read_told_ = false;
    bool write_failure_told_ = false;
    std::string stopped_line_;  // the tracks a failed write left out, told after the failure's own lines
    bool reinstall_hinted_ = false;
    report_lines titles_lines_;  // why the titles are missing, held until the conversion starts
};

}  // namespace kelvane
