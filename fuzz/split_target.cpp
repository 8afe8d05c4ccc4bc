// Fuzz target: arbitrary bytes as the one track of a game, converted twice by the product's own conversion: cut
// into tiny pieces by several workers, and whole by one. Any difference of status or files is a finding: a cut
// may only ever give the whole decode's bytes. The first two bytes say how the stream after them is laid into
// pages first (a first packet split across pages, one or a few packets per page, full pages, start and end
// trims, leading packets left out), or that it is taken as it is.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "archive/archive_reader.h"
#include "archive/entry_catalogue.h"
#include "driver/conversion/convert_tracks.h"
#include "text/text_conversion.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/ogg_pagination.h"
#include "tools/fixtures/scratch_folder.h"

namespace {

struct converted {
    int status = -1;
    std::string music;
    std::string index;
    bool operator==(const converted&) const = default;
};

converted convert(const kelvane::fixtures::scratch_folder& game, const kelvane::entry_catalogue& tracks,
                  std::size_t workers, std::int64_t piece_frames)
{
    using namespace kelvane;
    conversion_settings settings;
    settings.workers = workers;
    settings.piece_frames = piece_frames;
    conversion_result result;
    converted out;
    out.status = convert_tracks(to_wide(game.path()), music_list{}, tracks, entry_catalogue{}, settings, result);
    out.music = fixtures::read_file(game.file("music.dat"));
    out.index = fixtures::read_file(game.file("titles_th105.txt"));
    return out;
}

// The layout that the two leading bytes name. First byte: bit 7 takes the stream as it is; bits 0-1 the bytes of
// the first packet on its own page (none, 255, 510, 1020); bits 2-3 the packets per page (as many as fit, 1, 2,
// 7); bit 4 the largest start trim; bits 5-6 the end trim (the stream's own, none, the largest, 100 frames).
// Second byte: bits 0-1 the audio packets left out at the start.
std::optional<kelvane::fixtures::page_layout> layout_of(std::uint8_t how, std::uint8_t dropped)
{
    if ((how & 0x80) != 0) {
        return std::nullopt;
    }
    constexpr std::size_t splits[] = {0, 255, 510, 1020};
    constexpr std::size_t packets_per_page[] = {0, 1, 2, 7};
    constexpr std::int64_t end_trims[] = {-1, 0, INT64_MAX, 100};
    kelvane::fixtures::page_layout layout;
    layout.dropped_packets = dropped & 3u;
    layout.first_packet_split = splits[how & 3u];
    layout.packets_per_page = packets_per_page[(how >> 2) & 3u];
    layout.start_trim = (how & 0x10) != 0 ? INT64_MAX : 0;
    layout.end_trim = end_trims[(how >> 5) & 3u];
    return layout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kelvane;
    static const fixtures::scratch_folder game;
    if (size < 2) {
        return 0;
    }
    std::string track(data + 2, data + size);
    if (const std::optional<fixtures::page_layout> layout = layout_of(data[0], data[1])) {
        if (std::optional<std::string> paged = fixtures::repaginate(track, *layout)) {
            track = std::move(*paged);
        }
    }
    fixtures::write_file(game.file("th105b.dat"), fixtures::make_archive({{"t.ogg", track}}, header_scheme::twister));
    archive_reader reader;
    if (!open_archive(reader, game.file("th105b.dat"))) {
        __builtin_trap();  // the writer's archive must open
    }
    entry_catalogue tracks;
    build_catalogue(reader, L".ogg", tracks);
    const converted whole = convert(game, tracks, 1, INT64_MAX);
    for (const std::int64_t piece_frames : {std::int64_t{64}, std::int64_t{1000}}) {
        if (!(convert(game, tracks, 3, piece_frames) == whole)) {
            __builtin_trap();  // a cut that gave other bytes, or another outcome, than the whole decode
        }
    }
    return 0;
}
