// Fuzz target: arbitrary bytes as an archive file, opened, walked and extracted as the run does, both catalogues
// built and the music list read.
#include <cstddef>
#include <cstdint>

#include "archive/archive_reader.h"
#include "archive/entry_catalogue.h"
#include "fuzz/memory_file.h"
#include "musiclist/music_list.h"
#include "text/text_conversion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kelvane;
    static const bool locale_selected = (select_text_locale(), true);
    (void)locale_selected;
    static fuzz::memory_file file;
    file.fill(data, size);

    archive_reader reader;
    if (!open_archive(reader, file.path())) {
        return 0;
    }
    music_list titles;
    (void)read_music_list(reader, titles);
    for (std::size_t position = 0; position < reader.entries.size(); ++position) {
        memory_stream stream;
        (void)extract_entry(reader, position, stream);
    }
    entry_catalogue tracks;
    entry_catalogue loops;
    build_catalogue(reader, L".ogg", tracks);
    build_catalogue(reader, L".sfl", loops);
    for (const entry_catalogue* catalogue : {&tracks, &loops}) {
        for (const auto& [key, ref] : *catalogue) {
            memory_stream stream;
            if (extract_entry(ref, stream) && stream.size() != entry_size(ref)) {
                __builtin_trap();  // an extraction that succeeded must deliver exactly the entry's size
            }
        }
    }
    return 0;
}
