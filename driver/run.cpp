// The run: usage, folder test, archive paths, archive A and its music list, archive B and its catalogues,
// the conversion; every object owned here, by scope.
#include "driver/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/entry_catalogue.h"
#include "audio/stream_length.h"
#include "driver/report/console_text.h"
#include "driver/conversion/convert_tracks.h"
#include "driver/game_search.h"
#include "driver/paths.h"
#include "driver/report/run_report.h"
#include "driver/report/terminal_report.h"
#include "driver/outputs/output_paths.h"
#include "driver/settings.h"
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

// The usage text, on standard output, and the wait after it.
int show_usage()
{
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

// The conversion's settings from the options, the environment and the platform's rooms; false, with the
// message reported, when the environment gives a setting wrong.
bool choose_settings(const run_options& options, run_report& report, conversion_settings& settings,
                     platform::memory_room& room)
{
    settings.end_limit = options.end_limit;
    const environment_settings environment = read_environment_settings(platform::available_cpus());
    if (environment.wrong != environment_settings::error::none) {
        report.setting_wrong(setting_message(environment.wrong));
        return false;
    }
    room = platform::available_room();
    const thread_costs costs{platform::worker_address_bytes(worker_stack_bytes), platform::arena_address_bytes_each(),
                             platform::worker_address_bytes(large_stack_bytes) +
                                 platform::kept_stacks_address_bytes()};
    const memory_plan memory = plan_memory(room, environment.workers, platform::available_cpus(), costs,
                                           options.budget_limit);
    settings.workers = memory.workers;
    settings.piece_frames = piece_frames_for(environment, memory.workers);
    settings.balanced_pieces = pieces_balanced_for(environment, memory.workers);
    settings.memory_budget = memory.budget;
    settings.worker_stack = worker_stack_bytes;
    settings.large_stack_room = memory.large_stack_room;
    // Before any thread of the run allocates: glibc fixes the arenas' limit at the first that does.
    platform::allow_arenas(memory.arenas);
    return true;
}

// What a conversion's start takes beside its first worker's stack: the music list, the worker's buffer and its
// first decoder. Measured: the sample game converts with 1.3 MiB of address space left beside the stack, and
// not with less.
constexpr std::uint64_t start_work_bytes = std::uint64_t{2} << 20;

// Each track's PCM as the two ends of its stream tell it (0: they do not), read through a reader of its own, so
// that a failed read here leaves the conversion's reader as it was.
std::vector<std::uint64_t> judged_pcm(const platform::system_path& archive_b, const entry_catalogue& tracks)
{
    std::vector<std::uint64_t> judged(tracks.size(), 0);
    try {
        archive_reader own;
        if (!open_archive(own, archive_b)) {
            return judged;
        }
        std::vector<unsigned char> head;
        std::vector<unsigned char> tail;
        std::size_t track = 0;
        for (const auto& [key, entry] : tracks) {
            const entry_ref mine{&own, entry.position};
            const std::uint32_t size = entry_size(mine);
            const std::uint32_t tail_from = size - std::min<std::uint32_t>(size, stream_tail_bytes);
            if (!read_entry_part(mine, 0, stream_head_bytes, head) ||
                !read_entry_part(mine, tail_from, stream_tail_bytes, tail)) {
                break;
            }
            judged[track++] = judged_pcm_bytes(head.data(), head.size(), tail.data(), tail.size());
        }
    } catch (const std::bad_alloc&) {
        // A judgement is not worth the memory: the report judges by the entries' sizes instead.
    }
    return judged;
}

// The run's gate, with the music list's titles held to the run's budget: storage for a list whose keys and titles
// would take more than the budget is refused as storage that cannot be had, and the run goes on without them.
class budget_gate final : public storage_gate {
public:
    budget_gate(const storage_gate& inner, std::uint64_t budget) : inner_(inner), budget_(budget) {}
    [[nodiscard]] bool admit(storage_use use, std::size_t bytes) const noexcept override
    {
        return (use != storage_use::titles || bytes <= budget_) && inner_.admit(use, bytes);
    }

private:
    const storage_gate& inner_;
    std::uint64_t budget_;
};

// What a person is told when the music list of archive A gives no titles.
report_lines music_list_line(const list_reading& listed, const std::string& path)
{
    using status = list_reading::status;
    switch (listed.what) {
    case status::read: return {};
    case status::no_memory:
        return {"kelvane: not enough memory for the music list in " + path + ": each track is titled by its name"};
    case status::unreadable:
        return {"kelvane: cannot read " + path +
                (listed.error == 0 ? std::string() : ": " + platform::file_error_text(listed.error))};
    case status::missing: return {"kelvane: no music list in " + path + ": each track is titled by its name"};
    case status::damaged:
        return {"kelvane: the music list in " + path + " is damaged: each track is titled by its name",
                std::string(reinstall_hint)};
    }
    return {};
}

// A person at standard error is told what happened; files and pipes get the plain bytes alone.
std::variant<plain_report, terminal_report> choose_report(const run_services& services)
{
    const platform::terminal_facts error_stream = platform::describe_terminal(platform::console_stream::error);
    const auto write_error = [](std::string_view text) { platform::write_text(platform::console_stream::error, text); };
    if (!error_stream.terminal) {
        return std::variant<plain_report, terminal_report>(std::in_place_type<plain_report>, write_error);
    }
    return std::variant<plain_report, terminal_report>(std::in_place_type<terminal_report>, error_stream.code_set,
                                                       services.columns, services.clock.get(), write_error);
}

}  // namespace

int run(int argc, const char* const* argv, const run_services& services, const run_options& options)
{
    if (argc < 2) {
        return show_usage();
    }
    std::variant<plain_report, terminal_report> chosen = choose_report(services);
    run_report& report = std::visit([](auto& r) -> run_report& { return r; }, chosen);
    if (argc > 2) {
        report.arguments_ignored(std::vector<std::string>(argv + 2, argv + argc));
    }
    conversion_settings settings;
    platform::memory_room room;
    if (!choose_settings(options, report, settings, room)) {
        return 1;
    }

    platform::system_path archive_a_path;
    platform::system_path archive_b_path;
    conversion_paths shown_outputs;
    output_paths outputs;
    std::wstring game_folder;
    // The folder as the user meant it, for a terminal: the narrow bytes on Linux, the wide text on Windows.
    const auto shown_folder = [&] {
        return options.wide_folder
                   ? platform::shown_path({platform::mended_folder_argument(*options.wide_folder), ""})
                   : std::string(argv[1]);
    };
    try {
        game_folder = generic_form(platform::mended_folder_argument(
            options.wide_folder ? *options.wide_folder : to_wide(argv[1])));
        if (!test_directory(native_form(game_folder))) {
            const int why = platform::why_not_directory(system_form(native_form(game_folder)));
            report.folder_not_directory(shown_folder(), why,
                                        why == ENOTDIR ? folder_holding_archive(game_folder) : std::string());
            return 1;
        }
        archive_a_path = game_file(game_folder, L"th105a.dat");
        archive_b_path = game_file(game_folder, L"th105b.dat");
        outputs = form_output_paths(game_folder);
        shown_outputs.folder = shown_folder();
        shown_outputs.music = platform::shown_path(outputs.music);
        shown_outputs.index = platform::shown_path(outputs.index);
        shown_outputs.archive_b = platform::shown_path(archive_b_path);
    } catch (const std::exception& error) {
        report.folder_failed(shown_folder(), error);
        return 1;
    }

    archive_reader reader;
    if (const archive_opening opened = open_archive(reader, archive_a_path); !opened) {
        report.tell(archive_lines(opened, platform::shown_path(archive_a_path),
                                  opened.status == archive_status::missing ? find_game_near(game_folder, true)
                                                                           : found_game{}));
        return 1;
    }
    music_list titles;
    // A missing or unreadable list only takes the titles away; a failed extraction leaves the reader failed,
    // and then archive B does not open. A list whose storage cannot be had leaves the run incomplete.
    const list_reading listed = read_music_list(reader, titles, budget_gate(services.gate, settings.memory_budget));
    settings.titles_bytes = kept_bytes(titles);
    const bool list_refused = listed.what == list_reading::status::no_memory;
    if (!listed) {
        report.titles_missing(music_list_line(listed, platform::shown_path(archive_a_path)));
    }
    report.titles_known(titles);
    close_archive(reader);
    if (const archive_opening opened = open_archive(reader, archive_b_path); !opened) {
        report.tell(archive_lines(opened, platform::shown_path(archive_b_path),
                                  opened.status == archive_status::missing ? find_game_near(game_folder, false)
                                                                           : found_game{}));
        return 1;
    }
    entry_catalogue tracks;
    entry_catalogue loop_entries;
    build_catalogue(reader, L".ogg", tracks);
    build_catalogue(reader, L".sfl", loop_entries);
    {
        std::vector<std::uint64_t> sizes;
        sizes.reserve(tracks.size());
        for (const auto& [key, entry] : tracks) {
            sizes.push_back(entry_size(entry));
        }
        report.entries_known(std::move(sizes), [&] { return judged_pcm(archive_b_path, tracks); });
    }
    if (tracks.empty()) {
        report.tell({"kelvane: no track in " + platform::shown_path(archive_b_path) + ": it holds no .ogg entry",
                     std::string(reinstall_hint)});
        return 1;
    }
    conversion_services conversion;
    conversion.gate = services.gate;
    conversion.threads = services.threads;
    conversion.writer = services.writer;
    conversion.seam = services.seam;
    conversion.observer = report;
    conversion_result result;
    // From here on a signal (Ctrl-C, a terminal closed, a kill) lets the conversion stop with whole files.
    platform::watch_interrupts();
    const int status = convert_tracks(game_folder, titles, tracks, loop_entries, settings, result, conversion);
    platform::unwatch_interrupts();
    if (const int signal = platform::interrupt_signal(); signal != 0) {
        report.conversion_interrupted(result.tracks_written, tracks.size());
        // As a well-behaved tool does: the shell sees the signal's status (130, 143, ...).
        platform::end_by_interrupt(signal);
    }
    if (!result.message.empty()) {
        const std::uint64_t start_room = platform::worker_address_bytes(worker_stack_bytes) + start_work_bytes;
        if (result.failure.what == conversion_failure::kind::no_thread && room.address_space < start_room) {
            // With a limit, what the process already takes counts too: the limit less its room.
            const bool limit = room.address_limit != UINT64_MAX;
            report.memory_short_to_start(
                result.message,
                limit ? room.address_limit - std::min(room.address_limit, room.address_space) + start_room : start_room,
                limit);
        } else {
            report.conversion_message(result.message);
        }
    }
    const ending_query facts = [&] {
        ending_facts seen;
        using kind = conversion_failure::kind;
        // A full disk (not a file-size limit) is told with what it had free once music.dat was cut.
        if (result.failure.what == kind::write_failed && result.failure.file == run_file::music &&
            is_space_error(result.failure.error) && result.failure.error != EFBIG) {
            if (const platform::free_space free = services.free_space(outputs.music); free.known) {
                seen.space = space_left{free.bytes, free.where};
            }
        }
        const platform::system_path folder = system_form(native_form(game_folder));
        const platform::system_path* const output = output_path(outputs, result.failure.file);
        seen.output_read_only = result.failure.what == kind::not_created && output != nullptr &&
                                platform::is_read_only_file(*output, folder);
        return seen;
    };
    report.conversion_ended(result, shown_outputs, facts);
    return list_refused ? 1 : status;
}

}  // namespace kelvane
