// Fuzz target: arbitrary bytes as the one track of a game, converted twice by the product's own conversion: cut
// into tiny pieces by several workers, and whole by one. Any difference of status or files is a finding: a cut
// may only ever give the whole decode's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/archive_reader.h"
#include "archive/entry_catalogue.h"
#include "driver/conversion/convert_tracks.h"
#include "text/text_conversion.h"
#include "tools/fixtures/archive_writer.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kelvane;
    static const fixtures::scratch_folder game;
    const std::string track(data, data + size);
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
