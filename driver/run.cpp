// The run: usage, folder test, archive paths, archive A and its music list, archive B and its catalogues,
// the conversion; every object owned here, by scope.
#include "driver/run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "archive/archive_reader.h"
#include "archive/entry_catalogue.h"
#include "driver/console_text.h"
#include "driver/convert_tracks.h"
#include "driver/paths.h"
#include "driver/worker_count.h"
#include "musiclist/music_list.h"
#include "platform/platform.h"
#include "text/code_page_932.h"
#include "text/text_conversion.h"

namespace kelvane {
namespace {

// Console texts are bytes, written as they are; each line is flushed at once.
void print_line(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// A console text as it is written: the code page 932 bytes, except to a terminal whose locale has another code
// set (UTF-8 on most systems), which gets the text converted into it, or the bytes when that fails.
std::string console_form(std::string_view text, const std::string& code_set)
{
    std::string converted;
    if (!code_set.empty() && !is_code_page_932(code_set) &&
        convert_from_code_page_932(text, code_set.c_str(), converted)) {
        return converted;
    }
    return std::string(text);
}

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
        print_line(stdout, console_form(console_text::usage_line_1, code_set));
        print_line(stdout, console_form(console_text::usage_line_2, code_set));
        print_line(stdout, console_form(console_text::usage_line_3, code_set));
        print_line(stdout, "");
        platform::pause_after_usage();
        return 0;
    }

    conversion_settings settings;
    settings.gate = services.gate;
    settings.threads = services.threads;
    settings.end_limit = services.end_limit;
    if (!parse_worker_count(std::getenv("KELVANE_JOBS"), platform::available_cpus(), settings.workers)) {
        print_line(stderr, worker_count_message);
        return 1;
    }
    if (!parse_piece_frames(std::getenv("KELVANE_SEGMENT_FRAMES"), default_piece_frames, settings.piece_frames)) {
        print_line(stderr, piece_frames_message);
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

    std::string archive_a_path;
    std::string archive_b_path;
    std::wstring game_folder;
    try {
        game_folder = generic_form(to_wide(argv[1]));
        if (!test_directory(native_form(game_folder))) {
            print_line(stderr, console_text::not_a_directory);
            return 1;
        }
        archive_a_path = to_narrow(join_path(game_folder, L"th105a.dat"));
        archive_b_path = to_narrow(join_path(game_folder, L"th105b.dat"));
    } catch (const std::exception& error) {
        print_line(stderr, error.what());
        return 1;
    }

    archive_reader reader;
    if (!open_archive(reader, archive_a_path)) {
        return 1;
    }
    music_list titles;
    // A missing or unreadable list only takes the titles away; a failed extraction leaves the reader failed,
    // and then archive B does not open. A list whose storage cannot be had leaves the run incomplete.
    const bool list_refused = read_music_list(reader, titles, *services.gate).is_no_memory();
    close_archive(reader);
    if (!open_archive(reader, archive_b_path)) {
        return 1;
    }
    entry_catalogue tracks;
    entry_catalogue loop_entries;
    build_catalogue(reader, L".ogg", tracks);
    build_catalogue(reader, L".sfl", loop_entries);
    if (tracks.empty()) {
        return 1;
    }
    conversion_result result;
    const int status = convert_tracks(game_folder, titles, tracks, loop_entries, settings, result);
    if (!result.message.empty()) {
        print_line(stderr, result.message);
    }
    return list_refused ? 1 : status;
}

}  // namespace kelvane
