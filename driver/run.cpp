// The run: usage, folder test, archive paths, archive A and its music list, archive B and its catalogues,
// the conversion; every object owned here, by scope.
#include "driver/run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "archive/archive_reader.h"
#include "archive/entry_catalogue.h"
#include "driver/console_text.h"
#include "driver/convert_tracks.h"
#include "driver/paths.h"
#include "driver/terminal_report.h"
#include "driver/worker_count.h"
#include "musiclist/music_list.h"
#include "platform/platform.h"
#include "text/text_conversion.h"

namespace kelvane {
namespace {

// Console texts are bytes, written as they are (a Windows console takes them as wide text); each line is
// flushed at once.
void print_line(platform::console_stream stream, std::string_view text)
{
    std::string line(text);
    line.push_back('\n');
    platform::write_text(stream, line);
}

// The wait after the usage text, when it is ours, says what it waits for.
constexpr std::string_view pause_prompt = "Press Enter to continue . . . ";

constexpr std::string_view worker_count_message =
    "kelvane: KELVANE_JOBS takes a positive decimal integer, the number of tracks decoded at once "
    "(unset or empty: one for each CPU)";

constexpr std::string_view piece_frames_message =
    "kelvane: KELVANE_SEGMENT_FRAMES takes a positive decimal integer, the frames of each piece that a long track "
    "is cut into (unset or empty: 1048576)";

}  // namespace

int run(int argc, const char* const* argv, const run_services& services)
{
    if (argc < 2) {
        // Scripts and peers read the bytes from files and pipes; a person reads them at a terminal.
        const std::string code_set = platform::terminal_code_set();
        print_line(platform::console_stream::output, terminal_form(console_text::usage_line_1, code_set));
        print_line(platform::console_stream::output, terminal_form(console_text::usage_line_2, code_set));
        print_line(platform::console_stream::output, terminal_form(console_text::usage_line_3, code_set));
        print_line(platform::console_stream::output, "");
        if (platform::pause_wants_prompt()) {
            platform::write_text(platform::console_stream::error, pause_prompt);
        }
        platform::pause_after_usage();
        return 0;
    }

    conversion_settings settings;
    settings.gate = services.gate;
    settings.threads = services.threads;
    settings.end_limit = services.end_limit;
    if (!parse_worker_count(std::getenv("KELVANE_JOBS"), platform::available_cpus(), settings.workers)) {
        print_line(platform::console_stream::error, worker_count_message);
        return 1;
    }
    if (!parse_piece_frames(std::getenv("KELVANE_SEGMENT_FRAMES"), default_piece_frames, settings.piece_frames)) {
        print_line(platform::console_stream::error, piece_frames_message);
        return 1;
    }
    // The room the system's limits leave: the entries in flight stay within the resident ledger, and no more
    // workers start than half of the address room holds, so that libvorbis, which does not check its own
    // allocations, always finds the rest.
    const platform::memory_room room = platform::available_room();
    settings.pcm_budget = room.resident;
    if (room.address_space != UINT64_MAX) {
        const std::uint64_t per_worker = platform::worker_address_bytes(large_stack_bytes);
        const std::uint64_t fit = std::max<std::uint64_t>(1, room.address_space / 2 / per_worker);
        settings.workers = static_cast<std::size_t>(std::min<std::uint64_t>(settings.workers, fit));
        const std::uint64_t taken = settings.workers * per_worker;
        settings.pcm_budget = std::min(settings.pcm_budget, room.address_space - std::min(room.address_space, taken));
    }
    settings.pcm_budget = std::min(settings.pcm_budget, services.budget_limit);

    // A person at standard error is told what happened; files and pipes get today's bytes alone.
    const platform::terminal_facts error_stream = platform::describe_terminal(platform::console_stream::error);
    std::optional<terminal_report> report;
    if (error_stream.terminal) {
        terminal_width columns = services.columns;
        if (!columns) {
            columns = [] { return platform::terminal_columns(platform::console_stream::error); };
        }
        report.emplace(error_stream.code_set, std::move(columns), *services.clock, [](std::string_view text) {
            platform::write_text(platform::console_stream::error, text);
        });
    }
    const auto tell = [&report](const report_lines& lines) {
        if (report) {
            report->say(lines);
        }
    };

    platform::system_path archive_a_path;
    platform::system_path archive_b_path;
    conversion_paths output_paths;
    std::wstring game_folder;
    // The folder as the user meant it, for a terminal: the narrow bytes on Linux, the wide text on Windows.
    const auto shown_folder = [&] {
        return services.wide_folder != nullptr
                   ? platform::shown_path({platform::mended_folder_argument(*services.wide_folder), ""})
                   : std::string(argv[1]);
    };
    try {
        game_folder = generic_form(platform::mended_folder_argument(
            services.wide_folder != nullptr ? *services.wide_folder : to_wide(argv[1])));
        if (!test_directory(native_form(game_folder))) {
            if (report) {
                report->say(report->convert(console_text::not_a_directory));
                report->say(folder_lines(shown_folder(), platform::why_not_directory(system_form(
                                                             native_form(game_folder)))));
            } else {
                print_line(platform::console_stream::error, console_text::not_a_directory);
            }
            return 1;
        }
        archive_a_path = game_file(game_folder, L"th105a.dat");
        archive_b_path = game_file(game_folder, L"th105b.dat");
        output_paths.music = platform::shown_path(game_file(game_folder, L"music.dat"));
        output_paths.index = platform::shown_path(game_file(game_folder, L"titles_th105.txt"));
        output_paths.archive_b = platform::shown_path(archive_b_path);
    } catch (const std::exception& error) {
        if (report) {
            report->say(folder_error_line(shown_folder(), error));
        } else {
            print_line(platform::console_stream::error, error.what());
        }
        return 1;
    }

    archive_reader reader;
    if (const archive_opening opened = open_archive(reader, archive_a_path); !opened) {
        tell(archive_lines(opened, platform::shown_path(archive_a_path)));
        return 1;
    }
    music_list titles;
    // A missing or unreadable list only takes the titles away; a failed extraction leaves the reader failed,
    // and then archive B does not open. A list whose storage cannot be had leaves the run incomplete.
    const outcome listed = read_music_list(reader, titles, *services.gate);
    const bool list_refused = listed.is_no_memory();
    if (!listed && report) {
        const std::string path = platform::shown_path(archive_a_path);
        if (list_refused) {
            tell({"kelvane: not enough memory for the music list in " + path + ": each track is titled by its name"});
        } else if (reader.failed) {
            tell({"kelvane: cannot read " + path +
                  (reader.error == 0 ? std::string() : ": " + platform::file_error_text(reader.error))});
        } else if (reader.cursor >= reader.entries.size()) {
            tell({"kelvane: no music list in " + path + ": each track is titled by its name"});
        } else {
            tell({"kelvane: the music list in " + path + " is damaged: each track is titled by its name",
                  std::string(reinstall_hint)});
        }
    }
    if (report) {
        report->name_tracks_from(titles);
    }
    close_archive(reader);
    if (const archive_opening opened = open_archive(reader, archive_b_path); !opened) {
        tell(archive_lines(opened, platform::shown_path(archive_b_path)));
        return 1;
    }
    entry_catalogue tracks;
    entry_catalogue loop_entries;
    build_catalogue(reader, L".ogg", tracks);
    build_catalogue(reader, L".sfl", loop_entries);
    if (tracks.empty()) {
        tell({"kelvane: no track in " + platform::shown_path(archive_b_path) + ": it holds no .ogg entry",
              std::string(reinstall_hint)});
        return 1;
    }
    if (report) {
        settings.observer = &*report;
    }
    conversion_result result;
    const int status = convert_tracks(game_folder, titles, tracks, loop_entries, settings, result);
    if (!result.message.empty()) {
        if (report) {
            report->say(platform::terminal_form_of_system_text(result.message));
        } else {
            print_line(platform::console_stream::error, result.message);
        }
    }
    if (report) {
        report->conversion_finished(result, output_paths);
    }
    return list_refused ? 1 : status;
}

}  // namespace kelvane
