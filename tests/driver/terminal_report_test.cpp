// The terminal report fed with events on a clock and a width of the test's own: the progress line's pacing, its
// fields at each width and across a resize, its erasure; the lines for tracks left out, for failures and their
// hints, for the folder argument; the summary; and names from outside shown with their control bytes spelled out.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/report/terminal_report.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

// Time stands still until a test calls advance, so each interval the report measures is exact and
// no test sleeps. It starts at the steady clock's zero point and is not reset within a test, so a
// report made later in a loop begins at whatever time the earlier rows left.
class manual_clock final : public report_clock {
public:
    [[nodiscard]] std::chrono::steady_clock::time_point now() const override { return now_; }
    // Steps add up: 150 ms three times puts now() at 450 ms. Whole seconds such as 3s convert to
    // milliseconds without loss, so a test can pass either.
    void advance(std::chrono::milliseconds step) { now_ += step; }

private:
    std::chrono::steady_clock::time_point now_{};
};

// The order is music.dat, the track index, the second archive, then the folder. The expected
// strings repeat these paths literally, so a change here has to be made in them too.
const conversion_paths paths{"/game/music.dat", "/game/titles_th105.txt", "/game/th105b.dat", "/game"};

// The 64-bit type carries over into products such as i * 15 * mib, where the int part is worked
// out first and then widened. Sizes past 4 GiB would therefore not wrap.
constexpr std::uint64_t mib = std::uint64_t{1} << 20;

// The fixture owns everything the report talks to: the clock, the window's width and the collected
// output. A test changes the first two, feeds events and compares shown_ byte for byte, carriage
// returns and padding included.
class terminal_report_test : public ::testing::Test {
protected:
    // Both callbacks hold the fixture's this, so the report must not outlive the test body. The
    // width is looked up through a call rather than copied, which lets a test resize the window
    // under a live report by assigning columns_.
    terminal_report make()
    {
        // The first argument is the terminal's code set. It is fixed to UTF-8 so that the expected
        // bytes do not depend on the locale the tests run in.
        return terminal_report("UTF-8", [this] { return columns_; }, clock_,
                               [this](std::string_view text) { shown_ += text; });
    }

    manual_clock clock_;
    // With the /game paths the summary is wider than 80 columns and would split in two, so the
    // tests that want it on one line set 120 first.
    std::size_t columns_ = 80;
    // Output only accumulates here. Tests clear it between steps to compare just what the next
    // event wrote.
    std::string shown_;
};

TEST_F(terminal_report_test, a_run_within_half_a_second_shows_no_progress_only_the_summary_naming_both_files)
{
    columns_ = 120;  // the summary fits on one line
    terminal_report report = make();
    report.conversion_started(3);
    // The last track comes 450 ms after the start, still inside the quiet half second, and the
    // summary rounds that to 0.5 s. No carriage return may appear either, since there is no
    // progress line to erase.
    for (int i = 1; i <= 3; ++i) {
        clock_.advance(150ms);
        report.track_written("st0" + std::to_string(i), mib);
    }
    conversion_result result;
    result.tracks_written = 3;
    // The summary's 3.0 MiB comes from this field, not from the byte counts passed to
    // track_written above, which stay at 1 MiB.
    result.music_bytes = 3 * mib;
    report.conversion_finished(result, paths);
    EXPECT_EQ(shown_, "kelvane: 3 tracks written to /game/music.dat (3.0 MiB) and listed in /game/titles_th105.txt, "
                      "in 0.5 s\n");
}

TEST_F(terminal_report_test, the_summary_takes_the_singular_and_tells_the_tracks_left_out)
{
    columns_ = 120;  // the summary fits on one line
    const struct {
        std::size_t written;
        std::size_t left_out;
        const char* line;
    } rows[] = {
        {1, 0, "kelvane: 1 track written to /game/music.dat (1.0 MiB) and listed in /game/titles_th105.txt, in 0.0 s"},
        {1, 1,
         "kelvane: 1 track written to /game/music.dat (1.0 MiB) and listed in /game/titles_th105.txt, 1 left out, "
         "in 0.0 s"},
        {0, 3,
         "kelvane: no track written to /game/music.dat or listed in /game/titles_th105.txt, 3 left out, in 0.0 s"},
    };
    // Neither conversion_started nor any track event comes first: the summary is built from the
    // result alone. The clock does not move, hence 0.0 s in each row.
    for (const auto& row : rows) {
        shown_.clear();
        terminal_report report = make();
        conversion_result result;
        result.tracks_written = row.written;
        result.tracks_left_out = row.left_out;
        result.music_bytes = row.written * mib;
        report.conversion_finished(result, paths);
        EXPECT_EQ(shown_, std::string(row.line) + "\n");
    }
}

TEST_F(terminal_report_test, progress_is_rewritten_in_place_at_most_ten_times_a_second_and_erased_at_the_end)
{
    columns_ = 120;  // the summary fits on one line
    terminal_report report = make();
    report.conversion_started(40);
    clock_.advance(600ms);
    // The second argument is the running total of PCM, not this track's size: 1, 2 and then 3 MiB
    // over the three calls.
    report.track_written("a", 1 * mib);  // shown: the first after the quiet half second
    clock_.advance(50ms);
    report.track_written("b", 2 * mib);  // not shown: 50 ms after the last
    clock_.advance(60ms);
    // The suppressed event still counts, since this redraw says 3 of 40 and not 2. Skipping a
    // redraw must not skip the bookkeeping.
    report.track_written("c", 3 * mib);  // shown: 110 ms after the last
    const std::string first = "\rkelvane: 1 of 40 tracks written, 1.0 MiB of PCM";
    const std::string third = "\rkelvane: 3 of 40 tracks written, 3.0 MiB of PCM";
    // Both lines have the same length, so the second covers the first without trailing spaces. A
    // shorter one would need padding to hide the old tail.
    EXPECT_EQ(shown_, first + third);
    EXPECT_EQ(shown_.find('\n'), std::string::npos) << "the progress line never ends a line of its own";

    shown_.clear();
    conversion_result result;
    result.tracks_written = 3;
    result.music_bytes = 3 * mib;
    report.conversion_finished(result, paths);
    // The size less one leaves out the leading carriage return, which takes no column. The closing
    // return puts the summary at the start of the row. The clock stands at 600 + 50 + 60 = 710 ms,
    // shown as 0.7 s.
    const std::string blank = "\r" + std::string(third.size() - 1, ' ') + "\r";
    EXPECT_EQ(shown_, blank + "kelvane: 3 tracks written to /game/music.dat (3.0 MiB) and listed in "
                              "/game/titles_th105.txt, in 0.7 s\n");
}

// The summary fits the window: one line when it fits in all but the last column, else what was written, then
// where, each wrapped by the terminal if it must be but never cut. Wide characters take two columns.
TEST_F(terminal_report_test, a_summary_wider_than_the_window_is_two_lines_what_then_where_never_cut)
{
    // 緋想天 in UTF-8: three characters of two columns each, nine bytes.
    const std::string wide = "\xe7\xb7\x8b\xe6\x83\xb3\xe5\xa4\xa9";
    // The two rows with wide characters rule out the wrong measures. Counting bytes would split
    // the 111-byte line at 106 columns, and counting characters would keep 99 on one line at 103.
    // Only counting columns, 105 here, satisfies both.
    const struct {
        const char* name;
        std::size_t columns;
        conversion_paths paths;
        std::vector<std::string> lines;
    } rows[] = {
        {"95 characters in 96 columns", 96, {"/g/music.dat", "/g/titles_th105.txt", "/g/th105b.dat", "/g"},
         {"kelvane: 2 tracks written to /g/music.dat (1.0 MiB) and listed in /g/titles_th105.txt, in 0.0 s"}},
        {"95 characters in 95 columns", 95, {"/g/music.dat", "/g/titles_th105.txt", "/g/th105b.dat", "/g"},
         {"kelvane: 2 tracks written (1.0 MiB), in 0.0 s", "kelvane: files: /g/music.dat and /g/titles_th105.txt"}},
        {"60 columns", 60, {"/g/music.dat", "/g/titles_th105.txt", "/g/th105b.dat", "/g"},
         {"kelvane: 2 tracks written (1.0 MiB), in 0.0 s", "kelvane: files: /g/music.dat and /g/titles_th105.txt"}},
        // 105 columns, 111 bytes: one line in 106 columns, two in 103, where 99 would fit.
        {"wide characters in the columns they take", 106,
         {"/" + wide + "/music.dat", "/" + wide + "/titles_th105.txt", "/" + wide + "/th105b.dat", "/" + wide},
         {"kelvane: 2 tracks written to /" + wide + "/music.dat (1.0 MiB) and listed in /" + wide +
          "/titles_th105.txt, in 0.0 s"}},
        {"wide characters counted twice", 103,
         {"/" + wide + "/music.dat", "/" + wide + "/titles_th105.txt", "/" + wide + "/th105b.dat", "/" + wide},
         {"kelvane: 2 tracks written (1.0 MiB), in 0.0 s",
          "kelvane: files: /" + wide + "/music.dat and /" + wide + "/titles_th105.txt"}},
        {"ten columns: still whole", 10, {"/g/music.dat", "/g/titles_th105.txt", "/g/th105b.dat", "/g"},
         {"kelvane: 2 tracks written (1.0 MiB), in 0.0 s", "kelvane: files: /g/music.dat and /g/titles_th105.txt"}},
    };
    for (const auto& row : rows) {
        shown_.clear();
        // Set before conversion_finished, because the choice between one line and two depends on
        // the width at the time of writing.
        columns_ = row.columns;
        terminal_report report = make();
        conversion_result result;
        result.tracks_written = 2;
        result.music_bytes = mib;
        report.conversion_finished(result, row.paths);
        // Each expected line ends in its own newline, and no carriage return comes first because
        // no progress was shown.
        std::string expected;
        for (const std::string& line : row.lines) {
            expected += line + "\n";
        }
        EXPECT_EQ(shown_, expected) << row.name;
    }
}

// While one long track decodes, the line follows the PCM decoded, pieces and all, with the share of a total judged
// from the entries (the tracks not laid out held to the PCM per entry byte of those that are) until every track
// is laid out, and then of the exact total.
TEST_F(terminal_report_test, progress_follows_the_pcm_decoded_against_a_total_judged_from_the_entries)
{
    // Wide enough that no field is dropped, so the test sees only the estimate and the pacing.
    columns_ = 200;
    terminal_report report = make();
    // These are the entries' sizes in bytes within the archive, in track order. They serve only as
    // weights for tracks whose PCM size is not known yet.
    report.entries_known({1000, 3000});
    report.conversion_started(2);
    clock_.advance(600ms);
    report.tracks_laid_out(1, 10 * mib);  // 10 MiB for 1000 bytes: the next 3000 bytes judged 30 MiB
    // Unlike track_written, this takes the size of one piece, and the report adds the pieces up. 2
    // of 10 + 30 = 40 MiB gives 5%, and the ~ marks the total as an estimate.
    report.pcm_decoded(2 * mib);
    clock_.advance(200ms);
    report.pcm_decoded(2 * mib);
    clock_.advance(50ms);
    report.pcm_decoded(2 * mib);  // within 100 ms of the last: not shown
    clock_.advance(400ms);
    // Both arguments are running totals: 2 tracks laid out, 38 MiB together. Neither this call nor
    // pcm_total_known draws, although 450 ms have passed since the last redraw, so the next piece
    // shows with the exact total.
    report.tracks_laid_out(2, 38 * mib);
    report.pcm_total_known(38 * mib);
    // 2 + 2 + 2 + 1 = 7 MiB, the undrawn piece included. 7 of 38 is 18.4%, cut to 18%. 7 MiB in
    // 1.25 s is 5.6 MiB/s, and the remaining 31 MiB take 5.5 s, rounded up to 6.
    report.pcm_decoded(mib);  // 1.25 s in: the rate too, 7 MiB in 1.25 s, and the time left
    EXPECT_EQ(shown_, "\rkelvane: 5%, 0 of 2 tracks written, 2.0 of ~40.0 MiB"
                      "\rkelvane: 10%, 0 of 2 tracks written, 4.0 of ~40.0 MiB"
                      "\rkelvane: 18%, 0 of 2 tracks written, 7.0 of 38.0 MiB, 5.6 MiB/s, 6 s left");
}

// Before any track is laid out, the streams' ends judge the total: each track's own, and one whose ends tell
// nothing as much per entry byte as the judged ones.
TEST_F(terminal_report_test, the_total_is_judged_from_the_streams_ends_before_any_track_is_laid_out)
{
    columns_ = 200;
    // A judged size of 0 means the ends told nothing. With 8 MiB for the first 1000 bytes, the
    // other 3000 are taken as 24 MiB, so the total is 32 and 2 MiB is 6%. With no size judged at
    // all there is no ratio to apply, so the share and the total are left out.
    const struct {
        std::vector<std::uint64_t> judged;
        const char* line;
    } rows[] = {
        {{8 * mib, 30 * mib}, "\rkelvane: 5%, 0 of 2 tracks written, 2.0 of ~38.0 MiB"},
        {{8 * mib, 0}, "\rkelvane: 6%, 0 of 2 tracks written, 2.0 of ~32.0 MiB"},
        {{0, 0}, "\rkelvane: 0 of 2 tracks written, 2.0 MiB of PCM"},
    };
    for (const auto& row : rows) {
        shown_.clear();
        terminal_report report = make();
        // The judged sizes come through a callback rather than as values. The lambda refers to
        // row, which outlives the report made in the same iteration.
        report.entries_known({1000, 3000}, [&row] { return row.judged; });
        report.conversion_started(2);
        clock_.advance(600ms);
        report.pcm_decoded(2 * mib);
        EXPECT_EQ(shown_, row.line);
    }
}

// 10 of 31 tracks, 150 of 450 MiB after 3 s: 50 MiB/s, 6 s left.
void reach_a_third(terminal_report& report, manual_clock& clock)
{
    report.conversion_started(31);
    report.pcm_total_known(450 * mib);
    // Nine tracks of 15 MiB each, given as running totals from 15 to 135 MiB. The clock has to
    // stay still here: a redraw would put an extra line in front of the one the callers compare.
    for (int i = 1; i < 10; ++i) {
        report.track_written("t", i * 15 * mib);  // within the quiet half second: not shown
    }
    clock.advance(3s);
    report.track_written("t", 150 * mib);
}

TEST_F(terminal_report_test, progress_drops_whole_fields_from_the_least_useful_to_fit_the_width)
{
    const std::string full = "kelvane: 33%, 10 of 31 tracks written, 150.0 of 450.0 MiB, 50.0 MiB/s, 6 s left";
    // A line may take one column less than the window has. The full line is 79 characters, so 80
    // columns hold it and 79 do not. Fields go in this order: the amounts, the rate, the time
    // left, the track count, the program's name. At 3 columns even the share's three characters no
    // longer fit.
    const struct {
        std::size_t columns;
        std::string line;
    } rows[] = {
        {200, full},
        {full.size() + 1, full},
        {full.size(), "kelvane: 33%, 10 of 31 tracks written, 50.0 MiB/s, 6 s left"},
        {50, "kelvane: 33%, 10 of 31 tracks written, 6 s left"},
        {40, "kelvane: 33%, 10 of 31 tracks written"},
        {30, "kelvane: 33%"},
        {12, "33%"},
        {3, ""},
        {0, full},  // unknown: 80 columns
    };
    for (const auto& row : rows) {
        shown_.clear();
        columns_ = row.columns;
        terminal_report report = make();
        // clock_ runs on from row to row, yet each row expects the same 50 MiB/s, so the rate has
        // to be measured from the report's own start and not from the clock's zero.
        reach_a_third(report, clock_);
        // The carriage return is expected even when no field fits.
        EXPECT_EQ(shown_, "\r" + row.line) << row.columns << " columns";
    }
}

TEST_F(terminal_report_test, the_rate_and_time_left_come_after_the_first_second_and_the_share_with_the_total)
{
    columns_ = 200;
    terminal_report report = make();
    report.conversion_started(2);
    clock_.advance(600ms);
    report.track_written("a", 30 * mib);
    EXPECT_EQ(shown_, "\rkelvane: 1 of 2 tracks written, 30.0 MiB of PCM") << "no total, and not a second yet";
    shown_.clear();
    clock_.advance(900ms);
    report.pcm_total_known(90 * mib);
    // This prints a line of its own and then draws progress again, so the test looks only at what
    // follows the last carriage return. At 1.5 s, 30 MiB make 20 MiB/s and the other 60 MiB need 3
    // s.
    report.loop_entry_unread("a");
    EXPECT_EQ(shown_.substr(shown_.rfind('\r')), "\rkelvane: 33%, 1 of 2 tracks written, 30.0 of 90.0 MiB, "
                                                 "20.0 MiB/s, 3 s left");
    shown_.clear();
    clock_.advance(120s);
    // A track left out does not raise the count of tracks written. At 121.5 s the rate is 0.247
    // MiB/s, shown as 0.2. The time left uses the unrounded rate: 60 / 0.247 is 243 s, or 4 min 3
    // s, where 0.2 would give 5 min.
    report.track_left_out("b", track_fault::too_long);
    EXPECT_EQ(shown_.substr(shown_.rfind('\r')),
              "\rkelvane: 33%, 1 of 2 tracks written, 30.0 of 90.0 MiB, 0.2 MiB/s, 4 min 3 s left");
    shown_.clear();
    clock_.advance(100ms);
    // One byte short of the total: the amount rounds to 90.0, but the share is cut to 99% and the
    // time left is rounded up to 1 s. Exactly 100 ms after the last redraw is already late enough
    // for the next.
    report.track_written("b", 90 * mib - 1);
    // The six columns the longer line before held are blanked.
    EXPECT_EQ(shown_,
              "\rkelvane: 99%, 2 of 2 tracks written, 90.0 of 90.0 MiB, 0.7 MiB/s, 1 s left" + std::string(6, ' '))
        << "the share and the time left are never rounded up to done";
}

TEST_F(terminal_report_test, a_narrowed_window_is_followed_at_the_next_redraw_and_nothing_is_written_past_its_width)
{
    columns_ = 200;
    terminal_report report = make();
    reach_a_third(report, clock_);
    const std::string wide = "kelvane: 33%, 10 of 31 tracks written, 150.0 of 450.0 MiB, 50.0 MiB/s, 6 s left";
    EXPECT_EQ(shown_, "\r" + wide);

    shown_.clear();
    columns_ = 40;
    clock_.advance(100ms);
    report.track_written("t", 150 * mib);
    // The rest of the row is blanked up to the new width less one, never beyond, so that nothing wraps.
    const std::string narrow = "kelvane: 33%, 11 of 31 tracks written";
    // The narrow line has 37 characters, so 2 spaces bring it to column 39. Padding out to the old
    // 79 would run past the edge and wrap, leaving remains on rows that a carriage return cannot
    // reach.
    EXPECT_EQ(shown_, "\r" + narrow + std::string(39 - narrow.size(), ' '));

    shown_.clear();
    // A message erases the progress line first, here over 39 columns, and ends in a newline. The
    // clock has not moved since the redraw, and no progress line follows the message.
    report.say("kelvane: a line");
    EXPECT_EQ(shown_, "\r" + std::string(39, ' ') + "\rkelvane: a line\n");

    shown_.clear();
    columns_ = 200;
    clock_.advance(100ms);
    // 150 MiB in 3.2 s is 46.9 MiB/s, and the 300 MiB left take 6.4 s, rounded up to 7. No padding
    // is expected because the message left the row empty.
    report.track_written("t", 150 * mib);
    EXPECT_EQ(shown_, "\rkelvane: 33%, 12 of 31 tracks written, 150.0 of 450.0 MiB, 46.9 MiB/s, 7 s left")
        << "widened again: every field is back";
}

TEST_F(terminal_report_test, each_track_left_out_has_its_key_title_and_reason_a_hint_once_and_a_sticky_failure_a_line)
{
    const struct {
        track_fault fault;
        const char* words;
    } rows[] = {
        {track_fault::not_vorbis, "it is not an Ogg Vorbis stream"},
        {track_fault::damaged_stream, "its stream is damaged"},
        {track_fault::hole, "part of its stream is missing"},
        {track_fault::channel_change, "its parts differ in their number of channels"},
        {track_fault::too_long, "its PCM would be 2 GiB or more"},
        {track_fault::past_limit, "it would end past the 4 GiB that music.dat can hold"},
        {track_fault::no_memory, "not enough memory"},
    };
    // The key 緋想天 and the title 東方 in code page 932, shown in the terminal's UTF-8; st01's title is its key.
    const music_list titles{{"\x94\xea\x91z\x93V", "\x93\x8c\x95\xfb"}, {"st01", "st01"}, {"st15", "Loop, 2"}};
    terminal_report report = make();
    // Has to come before the tracks are reported, since the titles are looked up by key as each
    // line is written. Keys that are not in the list, such as st10, are shown alone.
    report.name_tracks_from(titles);
    report.conversion_started(20);
    std::string expected;
    for (const auto& row : rows) {
        report.track_left_out("\x94\xea\x91z\x93V", row.fault);
        expected += std::string("kelvane: track \xe7\xb7\x8b\xe6\x83\xb3\xe5\xa4\xa9 (\xe6\x9d\xb1\xe6\x96\xb9) left "
                                "out: ") +
                    row.words + "\n";
        // The hint follows this first line and is not given again later in the run, not even after
        // the damaged stream or the hole.
        if (row.fault == track_fault::not_vorbis) {
            expected += "kelvane: check the game's files, or reinstall the game\n";
        }
    }
    // A title equal to the key adds nothing, so the brackets are left out.
    report.track_left_out("st01", track_fault::hole);
    expected += "kelvane: track st01 left out: part of its stream is missing\n";
    // An unreadable archive fails all the tracks after it as well. The first one gets a line that
    // speaks for the rest, and st11 and st12 are silent.
    for (const char* key : {"st10", "st11", "st12"}) {
        report.track_left_out(key, track_fault::archive_read);
    }
    expected += "kelvane: track st10 and every later one left out: the archive could not be read\n";
    report.loop_entry_unread("st15");
    expected += "kelvane: track st15 (Loop, 2): its loop points could not be read, so the whole track loops\n";
    // Nothing is shown for these yet. The report keeps the first key, st16, and names it at the
    // end, after the cause is known.
    for (const char* key : {"st16", "st17"}) {
        report.track_left_out(key, track_fault::write_failed);
    }
    EXPECT_EQ(shown_, expected) << "a failed write's tracks are told after the failure";

    // At the end: the failure, what the disk had free, then the tracks it left out.
    shown_.clear();
    // The total is what the shortage is worked out from: 472 MiB needed, none written and 100 free
    // leave 372.0 MiB lacking.
    report.pcm_total_known(472 * mib);
    conversion_result result;
    result.failure = {conversion_failure::kind::write_failed, run_file::music, ENOSPC};
    result.tracks_left_out = 2;
    report.conversion_finished(result, paths, ending_facts{space_left{100 * mib, "/mnt"}});
    // Only the part before the closing summary is compared, because the order of the three lines
    // is the point here: cause, space, then the tracks lost to it.
    EXPECT_EQ(shown_.substr(0, shown_.rfind("kelvane: no track")),
              "kelvane: cannot write /game/music.dat: No space left on device\n"
              "kelvane: 0 tracks kept (0.0 MiB); music.dat needs 372.0 MiB more than the 100.0 MiB free on /mnt\n"
              "kelvane: track st16 and every later one left out: music.dat could not be written\n");
}

// In code page 932 the byte 0x9b opens a two-byte character whose second byte is 0x40 or above. A
// '2' is 0x32, so the title cannot be converted and its bytes are shown as they are, with 0x9b
// spelled out. The literal is split because a hex escape would otherwise take in the '2'.
TEST_F(terminal_report_test, names_from_outside_are_shown_with_their_control_bytes_spelled_out)
{
    // A key that would set the terminal's title and clear its screen, and a title with a C1 CSI in UTF-8 terms.
    const music_list titles{{"\x1b]0;x\x07\x1b[2J", "a\x9b" "2J"}};
    terminal_report report = make();
    report.name_tracks_from(titles);
    report.track_left_out("\x1b]0;x\x07\x1b[2J", track_fault::too_long);
    // The whole line is filtered, not just keys and titles, so a path inside a ready-made message
    // cannot bring an escape through. The newline at the end is the report's own.
    report.say("kelvane: /tmp/\x1b[31mred: No such file or directory");
    EXPECT_EQ(shown_, "kelvane: track \\x1b]0;x\\x07\\x1b[2J (a\\x9b2J) left out: its PCM would be 2 GiB or more\n"
                      "kelvane: /tmp/\\x1b[31mred: No such file or directory\n");
}

TEST(terminal_report_lines, every_failure_names_what_failed_the_path_and_the_reason_with_a_hint_where_one_helps)
{
    using kind = conversion_failure::kind;
    const std::string writable = "kelvane: copy the game's folder somewhere writable and run kelvane on the copy";
    // The failure's file picks the path, except for folder_busy, which names the folder whatever
    // file it carries. The hint to copy the folder goes with EROFS and EACCES, which a writable
    // copy cures, and not with EISDIR. An error of 0 adds no system reason.
    const struct {
        conversion_failure failure;
        report_lines lines;
    } rows[] = {
        {{kind::none, run_file::music, 0}, {}},
        {{kind::no_thread, run_file::music, EAGAIN}, {}},
        {{kind::not_created, run_file::music, EISDIR}, {"kelvane: cannot create /game/music.dat: Is a directory"}},
        {{kind::not_created, run_file::music, EROFS},
         {"kelvane: cannot create /game/music.dat: Read-only file system", writable}},
        {{kind::not_created, run_file::index, EACCES},
         {"kelvane: cannot create /game/titles_th105.txt: Permission denied", writable}},
        {{kind::write_failed, run_file::music, ENOSPC},
         {"kelvane: cannot write /game/music.dat: No space left on device"}},
        {{kind::write_failed, run_file::index, EIO},
         {"kelvane: cannot write /game/titles_th105.txt: Input/output error"}},
        {{kind::read_failed, run_file::archive_b, 0}, {"kelvane: cannot read /game/th105b.dat"}},
        {{kind::folder_busy, run_file::music, 0},
         {"kelvane: /game: another kelvane is converting this folder; wait for it to finish"}},
        {{kind::no_memory, run_file::music, 0},
         {"kelvane: not enough memory for a track: /game/music.dat is incomplete",
          "kelvane: close other programs and run again, or run with KELVANE_JOBS=1"}},
    };
    for (const auto& row : rows) {
        // The last argument is the number of workers the run had. It matters to the no_memory
        // hint, which suggests KELVANE_JOBS=1 only when there was more than one.
        EXPECT_EQ(failure_lines(row.failure, paths, 2), row.lines) << static_cast<int>(row.failure.what);
    }
    // After a run of one worker, running with one is no hint.
    EXPECT_EQ(failure_lines({kind::no_memory, run_file::music, 0}, paths, 1),
              (report_lines{"kelvane: not enough memory for a track: /game/music.dat is incomplete",
                            "kelvane: close other programs and run again"}));

    const std::string reinstall = "kelvane: check the game's files, or reinstall the game";
    // A failed reader gets no line here, just like a successful opening. Where the error number is
    // 0 the report has words of its own in place of the system's.
    const struct {
        archive_opening opening;
        report_lines lines;
    } openings[] = {
        {{archive_status::opened, 0}, {}},
        {{archive_status::reader_failed, EIO}, {}},
        {{archive_status::missing, ENOENT},
         {"kelvane: cannot open /a.dat: No such file or directory",
          "kelvane: the game's folder is the one that holds th105a.dat and th105b.dat"}},
        {{archive_status::unreadable, EISDIR}, {"kelvane: cannot read /a.dat: Is a directory"}},
        {{archive_status::not_an_archive, 0},
         {"kelvane: cannot read /a.dat: it is damaged or not an archive of the game", reinstall}},
        {{archive_status::no_memory, 0}, {"kelvane: cannot read /a.dat: not enough memory for its list of entries"}},
    };
    for (const auto& row : openings) {
        EXPECT_EQ(archive_lines(row.opening, "/a.dat"), row.lines) << static_cast<int>(row.opening.status);
    }
}

TEST(terminal_report_lines, the_folder_argument_is_named_with_its_reason_and_an_option_gets_what_the_tool_takes)
{
    const std::string takes = "kelvane takes one argument, the game's folder (see man kelvane)";
    // An error of 0 goes with a path that exists but is no folder, and is worded like ENOTDIR. A
    // leading dash adds the line on usage but does not replace the error, since a folder may bear
    // such a name.
    const struct {
        std::string folder;
        int error;
        report_lines lines;
    } rows[] = {
        {"nope", ENOENT, {"kelvane: nope: No such file or directory"}},
        {"/etc/passwd", ENOTDIR, {"kelvane: /etc/passwd: Not a directory"}},
        {"/etc/passwd", 0, {"kelvane: /etc/passwd: Not a directory"}},
        {"", ENOENT, {"kelvane: \"\": No such file or directory"}},
        {"--help", ENOENT, {"kelvane: --help: No such file or directory", takes}},
        {"-h", ENOENT, {"kelvane: -h: No such file or directory", takes}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(folder_lines(row.folder, row.error), row.lines) << row.folder;
    }
    // The name of the function that threw is dropped from the exception's text and only the reason
    // is kept. For bad_alloc, whose text would mean little to a user, the report uses its own
    // words.
    EXPECT_EQ(folder_error_line("/root/x", std::runtime_error("boost::filesystem::is_directory: Permission denied")),
              "kelvane: /root/x: Permission denied");
    EXPECT_EQ(folder_error_line("/x", std::bad_alloc()), "kelvane: /x: not enough memory");
}

TEST_F(terminal_report_test, an_interrupted_run_and_a_short_disk_have_their_line_after_the_progress_is_erased)
{
    EXPECT_EQ(interrupted_line(9, 31),
              "kelvane: interrupted: titles_th105.txt lists 9 of 31 tracks; run again to convert them all");
    EXPECT_EQ(interrupted_line(0, 1),
              "kelvane: interrupted: titles_th105.txt lists 0 of 1 track; run again to convert them all");
    // What the next run lacks: all the PCM, less what is free and what music.dat holds now.
    const struct {
        space_shortfall shortfall;
        const char* line;
    } rows[] = {
        {{11, 82208358, 495766732, true, 15099494, "/mnt"},
         "kelvane: 11 tracks kept (78.4 MiB); music.dat needs 380.0 MiB more than the 14.4 MiB free on /mnt"},
        {{1, mib, 10 * mib, false, 2 * mib, "/"},
         "kelvane: 1 track kept (1.0 MiB); music.dat needs about 7.0 MiB more than the 2.0 MiB free on /"},
        {{0, 0, 0, false, 0, "/mnt"}, "kelvane: 0 tracks kept (0.0 MiB); 0.0 MiB free on /mnt"},
        {{2, 5 * mib, 6 * mib, true, 3 * mib, "/mnt"}, "kelvane: 2 tracks kept (5.0 MiB); 3.0 MiB free on /mnt"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(space_line(row.shortfall), row.line);
    }

    terminal_report report = make();
    reach_a_third(report, clock_);
    shown_.clear();
    // 472 needed, less 150 written and 100 free, is 222.0 MiB.
    report.space_short({10, 150 * mib, 472 * mib, true, 100 * mib, "/mnt"});
    report.conversion_interrupted(10, 31);
    // The width to blank is the full progress line's 79 columns, the most that the default 80
    // allow. The erasure comes once, before the first of the two lines, as the second finds the
    // row already empty.
    const std::size_t shown = std::string("kelvane: 33%, 10 of 31 tracks written, 150.0 of 450.0 MiB, 50.0 MiB/s, "
                                          "6 s left")
                                  .size();
    EXPECT_EQ(shown_, "\r" + std::string(shown, ' ') + "\r" +
                          "kelvane: 10 tracks kept (150.0 MiB); music.dat needs 222.0 MiB more than the 100.0 MiB "
                          "free on /mnt\n"
                          "kelvane: interrupted: titles_th105.txt lists 10 of 31 tracks; run again to convert them "
                          "all\n");
}

// The result counts no track as written or left out, and its failure came when the file was
// created. A summary of "no track written" would only repeat it, so the failure's line is the
// whole output.
TEST_F(terminal_report_test, a_run_that_never_reached_its_tracks_gets_its_failure_and_no_summary)
{
    terminal_report report = make();
    conversion_result result;
    result.failure = {conversion_failure::kind::not_created, run_file::music, EISDIR};
    report.conversion_finished(result, paths);
    EXPECT_EQ(shown_, "kelvane: cannot create /game/music.dat: Is a directory\n");
}

// The second and third characters of the key end in the ASCII bytes z and V, so the text has to be
// converted in byte pairs. WINDOWS-31J is another name for code page 932, hence no change there.
// Text that cannot be converted comes back as it was rather than being lost.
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
