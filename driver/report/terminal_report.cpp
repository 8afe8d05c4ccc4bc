// terminal_report: the tool's English lines for a person at a terminal, and the paced progress line.
#include "driver/report/terminal_report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>
#include <system_error>
#include <utility>

#include "driver/report/console_text.h"
#include "platform/platform.h"
#include "text/code_page_932.h"
#include "text/shown_text.h"

namespace kelvane {
namespace {

// Turns the results, faults and error codes of a run into English lines and hands the finished
// bytes to a writer function. The free functions build lines and keep no state; terminal_report
// counts the events of a running conversion and redraws one progress line from those counts. Whole
// lines go out through say, which blanks the progress line first, so the recorded width must match
// what stands on the terminal. conversion_started sets the track count and the time origin that
// later progress needs, and conversion_finished or conversion_interrupted closes the run. Nothing
// here takes a lock, so calls on one report must not overlap.
constexpr std::string_view prefix = "kelvane: ";
// Counted from the report's construction, not from conversion_started, so time spent before the
// conversion uses up part of the quiet period.
constexpr auto quiet_start = std::chrono::milliseconds(500);
constexpr auto progress_interval = std::chrono::milliseconds(100);
constexpr auto rate_after = std::chrono::seconds(1);
constexpr std::size_t assumed_columns = 80;

// ": " and the system's words for code, or nothing when the system gave no code.
std::string reason(int code)
{
    return code == 0 ? std::string() : ": " + platform::file_error_text(code);
}

// MiB with one decimal, as the progress and the summary show sizes.
std::string mebibytes(std::uint64_t bytes)
{
    // 32 bytes are enough for any input: the largest 64-bit count prints as "17592186044416.0
    // MiB", 20 characters and the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// The bare figure, for a pair whose unit is said once, as in "12.5 of 472.7 MiB".
std::string mebibyte_figure(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// "1 track", "0 tracks", "31 tracks": the noun takes the number of count.
std::string tracks_of(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " track" : " tracks");
}

// "45 s", "2 min 5 s", "1 h 3 min".
std::string duration_words(std::uint64_t seconds)
{
    if (seconds < 60) {
        return std::to_string(seconds) + " s";
    }
    if (seconds < 3600) {
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    }
    // From an hour up the seconds are dropped: 3785 s gives 3785 / 3600 = 1 h, and 3785 / 60 = 63
    // whole minutes, of which 63 % 60 = 3 remain, so "1 h 3 min".
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
}

// "UTF-8", "utf8", "UTF_8": the code set's name folded as nl_langinfo and its peers may spell it.
bool is_utf_8(const std::string& code_set)
{
    std::string folded;
    for (const char c : code_set) {
        if (c != '-' && c != '_') {
            folded.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        }
    }
    return folded == "UTF8";
}

// The columns text takes on a terminal of code_set: in UTF-8 one a character, two for the wide ones of East Asia;
// elsewhere one a byte, which a character of several bytes never takes more than.
std::size_t shown_width(std::string_view text, const std::string& code_set)
{
    if (!is_utf_8(code_set)) {
        return text.size();
    }
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        char32_t point = length == 1 ? lead : lead & (0x3fu >> (length - 1));
        for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
            point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3fu);
        }
        const bool wide = (point >= 0x1100 && point <= 0x115f) || (point >= 0x2e80 && point <= 0xa4cf) ||
                          (point >= 0xac00 && point <= 0xd7a3) || (point >= 0xf900 && point <= 0xfaff) ||
                          (point >= 0xfe30 && point <= 0xfe4f) || (point >= 0xff00 && point <= 0xff60) ||
                          (point >= 0xffe0 && point <= 0xffe6) || point >= 0x20000;
        width += wide ? 2 : 1;
        at += length;
    }
    return width;
}

// Writing into the folder is refused: the folder or its file system is read-only, or not the user's.
bool refused_write(int code)
{
    return code == EACCES || code == EPERM || code == EROFS;
}

// A fault that a damaged install explains.
bool damage(track_fault fault)
{
    return fault == track_fault::not_vorbis || fault == track_fault::damaged_stream || fault == track_fault::hole ||
           fault == track_fault::channel_change;
}

// Reads the steady clock despite its name: the differences taken from it pace the progress line
// and time the run, and setting the wall clock must not disturb them.
class system_clock_source final : public report_clock {
public:
    [[nodiscard]] std::chrono::steady_clock::time_point now() const override
    {
        return std::chrono::steady_clock::now();
    }
};

}  // namespace

// The object is built on the first call and lasts until the program ends, so a terminal_report may
// keep the reference.
const report_clock& steady_report_clock()
{
    static const system_clock_source clock;
    return clock;
}

std::string terminal_form(std::string_view code_page_932_text, const std::string& code_set)
{
    std::string converted;
    // converted is used only when the conversion succeeds; after a failure whatever it holds is
    // dropped and the original bytes are returned whole.
    if (!code_set.empty() && !is_code_page_932(code_set) &&
        convert_from_code_page_932(code_page_932_text, code_set.c_str(), converted)) {
        return converted;
    }
    return std::string(code_page_932_text);
}

std::string_view fault_words(track_fault fault)
{
    switch (fault) {
    case track_fault::not_vorbis: return "it is not an Ogg Vorbis stream";
    case track_fault::damaged_stream: return "its stream is damaged";
    case track_fault::hole: return "part of its stream is missing";
    case track_fault::channel_change: return "its parts differ in their number of channels";
    case track_fault::too_long: return "its PCM would be 2 GiB or more";
    case track_fault::past_limit: return "it would end past the 4 GiB that music.dat can hold";
    case track_fault::no_memory: return "not enough memory";
    case track_fault::archive_read: return "the archive could not be read";
    case track_fault::write_failed: return "music.dat could not be written";
    case track_fault::index_failed: return "titles_th105.txt could not be written";
    }
    return "left out";
}

report_lines folder_lines(const std::string& shown_folder, int error, const std::string& holder)
{
    report_lines lines;
    const std::string shown = shown_folder.empty() ? std::string("\"\"") : shown_folder;
    lines.push_back(std::string(prefix) + shown + reason(error == 0 ? ENOTDIR : error));
    if (shown_folder.starts_with('-')) {
        lines.push_back(std::string(argument_hint_start) + std::string(platform::documentation_location()) + ")");
    } else if (!holder.empty()) {
        lines.push_back(std::string(prefix) + "give the folder that holds it: run kelvane \"" + holder + "\"");
    }
    return lines;
}

std::string folder_error_line(const std::string& shown_folder, const std::exception& error)
{
    // Boost's own name for the test means nothing to a reader; the system's reason after it does.
    constexpr std::string_view test_name = "boost::filesystem::is_directory: ";
    std::string words = error.what();
    // Tested before the text, because what() of a bad_alloc is up to the library and need not
    // mention memory. Any other error without the known start keeps its own words.
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        words = "not enough memory";
    } else if (words.starts_with(test_name)) {
        words = platform::terminal_form_of_system_text(std::string_view(words).substr(test_name.size()));
    }
    return std::string(prefix) + shown_folder + ": " + words;
}

// The hint for a missing archive: where the game was found, or what the folder must hold.
std::string found_game_hint(const found_game& found)
{
    switch (found.where) {
    case found_game::place::nowhere: break;
    case found_game::place::below:
    case found_game::place::above:
        return std::string(prefix) + "the archives are in " + found.folder + ": run kelvane \"" + found.folder + "\"";
    case found_game::place::other_case: {
        std::string line = std::string(prefix) + "rename ";
        for (std::size_t i = 0; i < found.misnamed.size(); ++i) {
            line += (i == 0 ? "" : " and ") + found.misnamed[i] + " to " + found.names[i];
        }
        return line + ": letter case counts on this file system";
    }
    }
    return std::string(game_folder_hint);
}

report_lines archive_lines(const archive_opening& opening, const std::string& path, const found_game& found)
{
    switch (opening.status) {
    case archive_status::opened:
    case archive_status::reader_failed:
        return {};
    case archive_status::missing:
        return {std::string(prefix) + "cannot open " + path + reason(opening.error), found_game_hint(found)};
    case archive_status::unreadable:
        return {std::string(prefix) + "cannot read " + path + reason(opening.error)};
    case archive_status::not_an_archive:
        return {std::string(prefix) + "cannot read " + path + ": it is damaged or not an archive of the game",
                std::string(reinstall_hint)};
    case archive_status::no_memory:
        return {std::string(prefix) + "cannot read " + path + ": not enough memory for its list of entries"};
    }
    return {};
}

report_lines failure_lines(const conversion_failure& failure, const conversion_paths& paths, std::size_t workers_ran,
                           bool output_read_only)
{
    using kind = conversion_failure::kind;
    const auto with_hint = [&failure](std::string line) {
        report_lines lines{std::move(line)};
        if (refused_write(failure.error)) {
            lines.emplace_back(writable_hint);
        }
        return lines;
    };
    // A file left read-only in a folder that allows writing: the file is what to mend, not the folder.
    const auto read_only = [&failure](const std::string& path) {
        return report_lines{std::string(prefix) + "cannot create " + path + reason(failure.error),
                            std::string(prefix) + path + " is read-only: make it writable or remove it, and run again"};
    };
    if (output_read_only && refused_write(failure.error) && failure.what == kind::not_created) {
        return read_only(shown_file(paths, failure.file));
    }
    switch (failure.what) {
    case kind::none:
    case kind::no_thread:
        return {};
    case kind::not_created:
        return with_hint(std::string(prefix) + "cannot create " + shown_file(paths, failure.file) +
                         reason(failure.error));
    case kind::write_failed:
        return with_hint(std::string(prefix) + "cannot write " + shown_file(paths, failure.file) +
                         reason(failure.error));
    case kind::read_failed:
        return {std::string(prefix) + "cannot read " + shown_file(paths, failure.file) + reason(failure.error)};
    case kind::folder_busy:
        return {std::string(prefix) + paths.folder +
                ": another kelvane is converting this folder; wait for it to finish"};
    case kind::no_memory:
        return {std::string(prefix) + "not enough memory for a track: " + paths.music + " is incomplete",
                std::string(prefix) + "close other programs and run again" +
                    (workers_ran > 1 ? ", or run with KELVANE_JOBS=1" : "")};
    }
    return {};
}

std::string interrupted_line(std::size_t listed, std::size_t tracks)
{
    return std::string(prefix) + "interrupted: titles_th105.txt lists " + std::to_string(listed) + " of " +
           tracks_of(tracks) + "; run again to convert them all";
}

std::string space_line(const space_shortfall& shortfall)
{
    std::string line = std::string(prefix) + tracks_of(shortfall.kept_tracks) + " kept (" +
                       mebibytes(shortfall.kept_bytes) + "); ";
    const std::uint64_t room = shortfall.free + shortfall.kept_bytes;
    if (shortfall.needed <= room) {
        // Judged low, or the disk filled from elsewhere: what is free is all there is to say.
        return line + mebibytes(shortfall.free) + " free on " + shortfall.where;
    }
    return line + "music.dat needs " + (shortfall.needed_exact ? "" : "about ") +
           mebibytes(shortfall.needed - room) + " more than the " + mebibytes(shortfall.free) + " free on " +
           shortfall.where;
}

// start_ begins both the quiet period and the time given in the summary. clock is kept by
// reference, so it must outlive the report.
terminal_report::terminal_report(std::string code_set, terminal_width columns, const report_clock& clock,
                                 terminal_writer writer)
    : code_set_(std::move(code_set)),
      columns_(std::move(columns)),
      clock_(clock),
      writer_(std::move(writer)),
      start_(clock.now())
{
}

std::string terminal_report::convert(std::string_view code_page_932_text) const
{
    return terminal_form(code_page_932_text, code_set_);
}

void terminal_report::name_tracks_from(const music_list& titles)
{
    const std::lock_guard hold(lock_);
    titles_ = &titles;
}

std::string terminal_report::track_name(const std::string& key) const
{
    std::string name = "track " + convert(key);
    if (titles_ != nullptr) {
        // The key and the title are compared before conversion, both as code page 932 bytes; a
        // title that equals its key would only repeat it in parentheses and is omitted.
        if (const auto title = titles_->find(key); title != titles_->end() && title->second != key) {
            name += " (" + convert(title->second) + ")";
        }
    }
    return name;
}

// The last column stays free: a terminal wraps a line that fills it.
std::size_t terminal_report::usable_columns() const
{
    // An empty std::function throws when called, so a report without a width callback counts as
    // one whose width is unknown.
    const std::size_t columns = columns_ ? columns_() : 0;
    // 0 is replaced before the subtraction, so the result cannot wrap round: unknown gives 79, and
    // a terminal of one column gives 0, for which progress_text returns no text.
    return (columns == 0 ? assumed_columns : columns) - 1;
}

void terminal_report::erase_progress()
{
    if (shown_width_ == 0) {
        return;
    }
    // A window narrowed since holds the line wrapped or cut: blanking past its new width would wrap.
    std::string blank(std::min(shown_width_, usable_columns()) + 2, ' ');
    // The two extra characters become carriage returns: a line of 40 is erased by a return, 40
    // spaces and a return, which leaves the cursor in the first column for the next text.
    blank.front() = '\r';
    blank.back() = '\r';
    writer_(blank);
    shown_width_ = 0;
}

void terminal_report::say(std::string_view line)
{
    const std::lock_guard hold(lock_);
    say_now(line);
}

void terminal_report::say(const report_lines& lines)
{
    const std::lock_guard hold(lock_);
    say_now(lines);
}

void terminal_report::say_now(std::string_view line)
{
    erase_progress();
    std::string text = shown_text(line, code_set_);
    text.push_back('\n');
    writer_(text);
}

void terminal_report::say_now(const report_lines& lines)
{
    for (const std::string& line : lines) {
        say_now(line);
    }
}

// The fields, from the most useful to the least: the share of the PCM decoded, the tracks written, the time left,
// the rate, the MiB. Whole fields are dropped from the least useful until the line fits room; "kelvane: " goes
// last; nothing when not even the most useful field fits. The rate and the time left come after the first
// second, the share and the time left once the total is known or judged from the entries ("~" before a judged
// total).
std::string terminal_report::progress_text(std::chrono::steady_clock::time_point now, std::size_t room) const
{
    struct field {
        std::string text;
        int rank;  // 0 the most useful
    };
    std::vector<field> fields;
    const pcm_estimate total = total_estimate();
    // Written tracks were decoded; a test may tell only the writes.
    const std::uint64_t done = std::max(decoded_.load(std::memory_order_relaxed), music_bytes_);
    if (total.bytes != 0) {
        // music.dat stays below 4 GiB: a hundred times its length fits. Work is left until every track is told.
        const std::uint64_t share = std::min<std::uint64_t>(written_ < tracks_ ? 99 : 100, done * 100 / total.bytes);
        fields.push_back({std::to_string(share) + "%", 0});
    }
    fields.push_back({std::to_string(written_) + " of " + tracks_of(tracks_) + " written", 1});
    fields.push_back({total.bytes != 0 ? mebibyte_figure(done) + " of " + (total.exact ? "" : "~") +
                                             mebibytes(total.bytes)
                                       : mebibytes(done) + " of PCM",
                      4});
    const auto elapsed = now - converting_since_;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (elapsed >= rate_after && seconds > 0) {
        const double rate = static_cast<double>(done) / seconds;
        char rate_text[32];
        std::snprintf(rate_text, sizeof rate_text, "%.1f MiB/s", rate / (1024.0 * 1024.0));
        fields.push_back({rate_text, 3});
        if (total.bytes != 0 && rate > 0 && done < total.bytes) {
            // Rounded up, so that work still to do never reads as "0 s left".
            const double left = std::ceil(static_cast<double>(total.bytes - done) / rate - 1e-6);
            fields.push_back({duration_words(static_cast<std::uint64_t>(std::max(left, 1.0))) + " left", 2});
        }
    }
    const auto joined = [&fields](bool with_prefix) {
        std::string text = with_prefix ? std::string(prefix) : std::string();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            text += (i == 0 ? "" : ", ") + fields[i].text;
        }
        return text;
    };
    while (fields.size() > 1 && joined(true).size() > room) {
        fields.erase(std::max_element(fields.begin(), fields.end(),
                                      [](const field& a, const field& b) { return a.rank < b.rank; }));
    }
    if (joined(true).size() <= room) {
        return joined(true);
    }
    return joined(false).size() <= room ? joined(false) : std::string();
}

// Until every track is laid out, a track not yet laid out holds what its stream's ends tell, or else as much PCM
// for each byte of its entry as the tracks laid out (or, before any is, those judged) hold.
terminal_report::pcm_estimate terminal_report::total_estimate() const
{
    if (pcm_total_ != 0) {
        return {pcm_total_, true};
    }
    std::uint64_t judged = 0;
    std::uint64_t judged_entries = 0;
    std::uint64_t unjudged_entries = 0;
    for (std::size_t track = laid_out_; track < entry_sizes_.size(); ++track) {
        if (judged_pcm_[track] != 0) {
            judged += judged_pcm_[track];
            judged_entries += entry_sizes_[track];
        } else {
            unjudged_entries += entry_sizes_[track];
        }
    }
    const std::uint64_t known_pcm = laid_out_pcm_ + judged;
    const std::uint64_t known_entries = laid_out_entries_ + judged_entries;
    if (known_pcm == 0 || (unjudged_entries != 0 && known_entries == 0)) {
        return {};
    }
    const double per_byte =
        static_cast<double>(known_pcm) / static_cast<double>(std::max<std::uint64_t>(known_entries, 1));
    const double rest = static_cast<double>(unjudged_entries) * per_byte;
    return {known_pcm + static_cast<std::uint64_t>(rest), laid_out_ >= entry_sizes_.size()};
}

void terminal_report::show_progress()
{
    const auto now = clock_.now();
    // ever_shown_ guards last_shown_, which holds no real time before the first redraw. A call
    // that returns here loses nothing, as the counts are already stored, but no timer repeats it:
    // the line waits for the next event.
    if (now - start_ < quiet_start || (ever_shown_ && now - last_shown_ < progress_interval)) {
        return;
    }
    const std::size_t room = usable_columns();
    std::string text = progress_text(now, room);
    // Bytes stand for columns, which works because the progress line carries no key or title.
    const std::size_t width = text.size();
    // What is left of a longer line is blanked, within the width the terminal has now.
    const std::size_t covered = std::min(shown_width_, room);
    // With 60 characters shown and a new text of 50, ten spaces are added; if the room has shrunk
    // to 55, only five are.
    if (width < covered) {
        text.append(covered - width, ' ');
    }
    text.insert(text.begin(), '\r');
    writer_(text);
    // The blanks count as shown, so the recorded width falls only when the room shrinks or the
    // line is erased.
    shown_width_ = std::max(width, covered);
    last_shown_ = now;
    ever_shown_ = true;
}

void terminal_report::arguments_ignored(const std::vector<std::string>& ignored)
{
    const std::lock_guard hold(lock_);
    std::string line = std::string(prefix) + "only the first argument is read; ignored:";
    for (const std::string& argument : ignored) {
        // An argument that holds a space, or none at all, is quoted, so that each reads as one.
        const bool quoted = argument.empty() || argument.find(' ') != std::string::npos;
        line += quoted ? " \"" + argument + "\"" : " " + argument;
    }
    say_now(line);
}

void terminal_report::setting_wrong(std::string_view message)
{
    const std::lock_guard hold(lock_);
    say_now(message);
}

void terminal_report::folder_not_directory(const std::string& shown_folder, int error, const std::string& holder)
{
    const std::lock_guard hold(lock_);
    say_now(convert(console_text::not_a_directory));
    say_now(folder_lines(shown_folder, error, holder));
}

void terminal_report::folder_failed(const std::string& shown_folder, const std::exception& error)
{
    const std::lock_guard hold(lock_);
    say_now(folder_error_line(shown_folder, error));
}

void terminal_report::tell(const report_lines& lines)
{
    const std::lock_guard hold(lock_);
    // Why the titles are missing comes first, as it came first.
    say_held();
    say_now(lines);
}

void terminal_report::titles_known(const music_list& titles)
{
    name_tracks_from(titles);
}

void terminal_report::titles_missing(const report_lines& lines)
{
    const std::lock_guard hold(lock_);
    titles_lines_ = lines;
}

void terminal_report::say_held()
{
    say_now(std::exchange(titles_lines_, report_lines()));
}

void terminal_report::memory_short_to_start(const std::string& /*message*/, std::uint64_t least, bool limit)
{
    const std::lock_guard hold(lock_);
    // The titles went for the same want: one line says what is short and what would do.
    titles_lines_.clear();
    const std::uint64_t least_mebibytes = (least >> 20) + ((least & ((std::uint64_t{1} << 20) - 1)) != 0);
    const std::string least_mib = std::to_string(least_mebibytes);
    const std::string least_kib = std::to_string(least_mebibytes << 10);
    say_now(std::string(prefix) + "not enough memory to start: a conversion needs " +
        // ulimit -v counts in KiB.
        (limit ? "an address space limit of " + least_mib + " MiB or more (ulimit -v " + least_kib + ")"
               : least_mib + " MiB of free address space or more"));
}

void terminal_report::conversion_message(const std::string& message)
{
    const std::lock_guard hold(lock_);
    say_held();
    say_now(platform::terminal_form_of_system_text(message));
}

void terminal_report::conversion_ended(const conversion_result& result, const conversion_paths& paths,
                                       const ending_query& facts)
{
    conversion_finished(result, paths, facts ? facts() : ending_facts{});
}

void terminal_report::conversion_started(std::size_t tracks)
{
    const std::lock_guard hold(lock_);
    say_held();
    converting_ = true;
    tracks_ = tracks;
    converting_since_ = clock_.now();
    show_progress();
}

void terminal_report::pcm_total_known(std::uint64_t pcm_bytes)
{
    const std::lock_guard hold(lock_);
    pcm_total_ = pcm_bytes;
}

void terminal_report::entries_known(std::vector<std::uint64_t> sizes,
                                    const std::function<std::vector<std::uint64_t>()>& judged_pcm)
{
    std::vector<std::uint64_t> judged = judged_pcm ? judged_pcm() : std::vector<std::uint64_t>();
    const std::lock_guard hold(lock_);
    judged_pcm_ = std::move(judged);
    judged_pcm_.resize(sizes.size(), 0);
    entry_sizes_ = std::move(sizes);
    entries_bytes_ = 0;
    for (const std::uint64_t size : entry_sizes_) {
        entries_bytes_ += size;
    }
}

void terminal_report::tracks_laid_out(std::size_t tracks, std::uint64_t pcm_bytes)
{
    const std::lock_guard hold(lock_);
    for (; laid_out_ < tracks && laid_out_ < entry_sizes_.size(); ++laid_out_) {
        laid_out_entries_ += entry_sizes_[laid_out_];
    }
    laid_out_ = tracks;
    laid_out_pcm_ = pcm_bytes;
}

void terminal_report::pcm_decoded(std::uint64_t bytes)
{
    decoded_.fetch_add(bytes, std::memory_order_relaxed);
    // The wait is for a redraw at most: the clock lets through ten a second.
    const std::lock_guard hold(lock_);
    if (converting_) {
        show_progress();
    }
}

void terminal_report::track_written(const std::string& /*key*/, std::uint64_t music_bytes)
{
    const std::lock_guard hold(lock_);
    ++written_;
    music_bytes_ = music_bytes;
    show_progress();
}

void terminal_report::track_left_out(const std::string& key, track_fault fault)
{
    const std::lock_guard hold(lock_);
    // After a failed read of the archive or write of music.dat every later track fails alike: one line.
    if (fault == track_fault::archive_read || fault == track_fault::write_failed ||
        fault == track_fault::index_failed) {
        bool& told = fault == track_fault::archive_read ? archive_read_told_ : write_failure_told_;
        if (!told) {
            const std::string line = std::string(prefix) + track_name(key) + " and every later one left out: " +
                                     std::string(fault_words(fault));
            // A failed write is told first, then what it left out.
            if (fault == track_fault::archive_read) {
                say_now(line);
            } else {
                stopped_line_ = line;
            }
        }
        told = true;
    } else {
        say_now(std::string(prefix) + track_name(key) + " left out: " + std::string(fault_words(fault)));
        if (damage(fault) && !reinstall_hinted_) {
            say_now(reinstall_hint);
            reinstall_hinted_ = true;
        }
    }
    show_progress();
}

void terminal_report::loop_entry_unread(const std::string& key)
{
    const std::lock_guard hold(lock_);
    say_now(std::string(prefix) + track_name(key) + ": its loop points could not be read, so the whole track loops");
    show_progress();
}

void terminal_report::conversion_finished(const conversion_result& result, const conversion_paths& paths,
                                          const ending_facts& facts)
{
    const std::lock_guard hold(lock_);
    converting_ = false;
    erase_progress();
    say_held();
    say_now(failure_lines(result.failure, paths, result.workers_ran, facts.output_read_only));
    if (facts.space) {
        const pcm_estimate total = total_estimate();
        say_now(space_line({result.tracks_written, result.music_bytes, total.bytes, total.exact, facts.space->free,
                            facts.space->where}));
    }
    if (!stopped_line_.empty()) {
        say_now(std::exchange(stopped_line_, std::string()));
    }
    using kind = conversion_failure::kind;
    if (result.failure.what == kind::not_created || result.failure.what == kind::no_thread ||
        result.failure.what == kind::folder_busy) {
        return;
    }
    const double seconds = std::chrono::duration<double>(clock_.now() - start_).count();
    char taken[32];
    std::snprintf(taken, sizeof taken, "%.1f s", seconds);
    const std::string left_out =
        result.tracks_left_out == 0 ? std::string() : ", " + std::to_string(result.tracks_left_out) + " left out";
    std::string line(prefix);
    if (result.tracks_written == 0) {
        line += "no track written to " + paths.music + " or listed in " + paths.index;
    } else {
        line += tracks_of(result.tracks_written) + " written to " + paths.music + " (" +
                mebibytes(result.music_bytes) + ") and listed in " + paths.index;
    }
    line += left_out + ", in " + taken;
    if (shown_width(shown_text(line, code_set_), code_set_) <= usable_columns()) {
        say_now(line);
        return;
    }
    // A narrower window gets what was written, then where: two lines, each wrapped by the terminal if it must,
    // never cut.
    say_now(std::string(prefix) +
        (result.tracks_written == 0 ? std::string("no track written")
                                    : tracks_of(result.tracks_written) + " written (" + mebibytes(result.music_bytes) +
                                          ")") +
        left_out + ", in " + taken);
    say_now(std::string(prefix) + "files: " + paths.music + " and " + paths.index);
}

void terminal_report::conversion_interrupted(std::size_t listed, std::size_t tracks)
{
    const std::lock_guard hold(lock_);
    converting_ = false;
    say_now(interrupted_line(listed, tracks));
}

void terminal_report::space_short(const space_shortfall& shortfall)
{
    const std::lock_guard hold(lock_);
    say_now(space_line(shortfall));
}

}  // namespace kelvane
