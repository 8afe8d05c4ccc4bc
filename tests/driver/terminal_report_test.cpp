// The terminal report fed with events on a clock of the test's own: the progress line's pacing, width and erasure,
// the lines for tracks left out and for failures, and the summary.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "driver/report/terminal_report.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

class manual_clock final : public report_clock {
public:
    [[nodiscard]] std::chrono::steady_clock::time_point now() const override { return now_; }
    void advance(std::chrono::milliseconds step) { now_ += step; }

private:
    std::chrono::steady_clock::time_point now_{};
};

const conversion_paths paths{"/game/music.dat", "/game/titles_th105.txt", "/game/th105b.dat"};

class terminal_report_test : public ::testing::Test {
protected:
    terminal_report make(std::size_t columns = 80)
    {
        return terminal_report("UTF-8", columns, clock_, [this](std::string_view text) { shown_ += text; });
    }

    manual_clock clock_;
    std::string shown_;
};

TEST_F(terminal_report_test, a_run_within_half_a_second_shows_no_progress_only_the_summary)
{
    terminal_report report = make();
    report.conversion_started(3);
    for (int i = 1; i <= 3; ++i) {
        clock_.advance(150ms);
        report.track_written("st0" + std::to_string(i), std::uint64_t{1} << 20);
    }
    conversion_result result;
    result.tracks_written = 3;
    result.music_bytes = 3 * (std::uint64_t{1} << 20);
    report.conversion_finished(result, paths);
    EXPECT_EQ(shown_, "kelvane: 3 tracks written, 0 left out, 3.0 MiB in /game/music.dat, 0.5 s\n");
}

TEST_F(terminal_report_test, progress_is_rewritten_in_place_at_most_ten_times_a_second_and_erased_at_the_end)
{
    terminal_report report = make();
    report.conversion_started(40);
    clock_.advance(600ms);
    report.track_written("a", 1048576);  // shown: the first after the quiet half second
    clock_.advance(50ms);
    report.track_written("b", 2097152);  // not shown: 50 ms after the last
    clock_.advance(60ms);
    report.track_written("c", 3145728);  // shown: 110 ms after the last
    const std::string first = "\rkelvane: 1 of 40 tracks written, 1.0 MiB of PCM";
    const std::string third = "\rkelvane: 3 of 40 tracks written, 3.0 MiB of PCM";
    EXPECT_EQ(shown_, first + third);
    EXPECT_EQ(shown_.find('\n'), std::string::npos) << "the progress line never ends a line of its own";

    shown_.clear();
    conversion_result result;
    result.tracks_written = 3;
    result.music_bytes = 3145728;
    report.conversion_finished(result, paths);
    const std::string blank = "\r" + std::string(third.size() - 1, ' ') + "\r";
    EXPECT_EQ(shown_, blank + "kelvane: 3 tracks written, 0 left out, 3.0 MiB in /game/music.dat, 0.7 s\n");
}

TEST_F(terminal_report_test, progress_is_cut_to_the_terminal_width_and_a_shorter_line_covers_a_longer_one)
{
    terminal_report report = make(20);
    report.conversion_started(12);
    clock_.advance(1s);
    report.track_written("a", 0);
    EXPECT_EQ(shown_, "\rkelvane: 1 of 12 tr") << "the last column stays free, so the terminal never wraps";

    // A line between erases the progress; the next one is paced from the last shown.
    shown_.clear();
    report.track_left_out("b", track_fault::hole);
    clock_.advance(100ms);
    report.track_written("c", 0);
    EXPECT_EQ(shown_, "\r" + std::string(19, ' ') + "\r" + "kelvane: track b left out: a hole in the stream\n" +
                          "\rkelvane: 2 of 12 tr");
}

TEST_F(terminal_report_test, each_track_left_out_has_its_key_and_reason_and_a_sticky_failure_one_line)
{
    struct row {
        track_fault fault;
        const char* line;
    };
    const row rows[] = {
        {track_fault::not_vorbis, "not an Ogg Vorbis stream"},
        {track_fault::damaged_stream, "the stream is damaged"},
        {track_fault::hole, "a hole in the stream"},
        {track_fault::channel_change, "a link of another channel count"},
        {track_fault::too_long, "PCM of 2 GiB or more"},
        {track_fault::past_limit, "past the 4 GiB limit of music.dat"},
        {track_fault::out_of_memory, "out of memory"},
    };
    terminal_report report = make();
    report.conversion_started(20);
    std::string expected;
    for (const row& r : rows) {
        // The key is code page 932 (緋想天), shown in the terminal's UTF-8.
        report.track_left_out("\x94\xea\x91z\x93V", r.fault);
        expected += std::string("kelvane: track \xe7\xb7\x8b\xe6\x83\xb3\xe5\xa4\xa9 left out: ") + r.line + "\n";
    }
    for (const char* key : {"st10", "st11", "st12"}) {
        report.track_left_out(key, track_fault::archive_read);
    }
    expected += "kelvane: track st10 and every later one left out: the archive could not be read\n";
    for (const char* key : {"st13", "st14"}) {
        report.track_left_out(key, track_fault::write_failed);
    }
    expected += "kelvane: track st13 and every later one left out: music.dat could not be written\n";
    report.loop_entry_unread("st15");
    expected += "kelvane: track st15: its loop-point entry could not be read, it loops whole\n";
    EXPECT_EQ(shown_, expected);
}

TEST(terminal_report_lines, every_failure_names_what_failed_the_path_and_the_systems_reason)
{
    using kind = conversion_failure::kind;
    const struct {
        conversion_failure failure;
        const char* line;
    } rows[] = {
        {{kind::none, 0}, ""},
        {{kind::no_thread, EAGAIN}, ""},
        {{kind::music_not_created, EISDIR}, "kelvane: cannot create /game/music.dat: Is a directory"},
        {{kind::index_not_created, EACCES}, "kelvane: cannot create /game/titles_th105.txt: Permission denied"},
        {{kind::music_write_failed, ENOSPC}, "kelvane: writing /game/music.dat failed: No space left on device"},
        {{kind::index_write_failed, EIO}, "kelvane: writing /game/titles_th105.txt failed: Input/output error"},
        {{kind::archive_read_failed, 0}, "kelvane: reading /game/th105b.dat failed"},
        {{kind::storage_refused, 0}, "kelvane: storage for a track could not be had: /game/music.dat is incomplete"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(failure_line(row.failure, paths), row.line) << row.line;
    }

    const struct {
        archive_opening opening;
        const char* line;
    } openings[] = {
        {{archive_status::opened, 0}, ""},
        {{archive_status::reader_failed, EIO}, ""},
        {{archive_status::missing, ENOENT}, "kelvane: missing archive /a.dat: No such file or directory"},
        {{archive_status::unreadable, EISDIR}, "kelvane: cannot read archive /a.dat: Is a directory"},
        {{archive_status::not_an_archive, 0},
         "kelvane: /a.dat is not an archive of the game (its entry table fails the checks)"},
        {{archive_status::no_memory, 0}, "kelvane: no storage for the entry table of /a.dat"},
    };
    for (const auto& row : openings) {
        EXPECT_EQ(archive_line(row.opening, "/a.dat"), row.line) << row.line;
    }
}

TEST_F(terminal_report_test, a_run_that_never_reached_its_tracks_gets_its_failure_and_no_summary)
{
    terminal_report report = make();
    conversion_result result;
    result.failure = {conversion_failure::kind::music_not_created, EISDIR};
    report.conversion_finished(result, paths);
    EXPECT_EQ(shown_, "kelvane: cannot create /game/music.dat: Is a directory\n");
}

TEST(terminal_form_test, code_page_932_text_is_converted_for_a_terminal_of_another_code_set_only)
{
    const std::string key = "\x94\xea\x91z\x93V";  // 緋想天
    EXPECT_EQ(terminal_form(key, "UTF-8"), "\xe7\xb7\x8b\xe6\x83\xb3\xe5\xa4\xa9");
    EXPECT_EQ(terminal_form(key, ""), key);
    EXPECT_EQ(terminal_form(key, "WINDOWS-31J"), key);
    EXPECT_EQ(terminal_form("\x81", "UTF-8"), "\x81") << "a lone lead byte goes as it is";
}

}  // namespace
}  // namespace kelvane
