// read_music_list: find, extract, descramble in place, then one pass of lines split into two fields.
#include "musiclist/music_list.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/entry_catalogue.h"
#include "core/memory_stream.h"
#include "musiclist/list_fields.h"
#include "musiclist/list_lines.h"
#include "musiclist/list_mask.h"

namespace kelvane {
namespace {

constexpr std::string_view music_list_name = "data/csv/system/music.cv1";

// Walks with the reader's cursor; it stays on the first entry named exactly so (up to a zero byte), or ends
// at the end of the entries.
bool find_music_list(archive_reader& reader)
{
    for (reader.cursor = 0; reader.cursor < reader.entries.size(); ++reader.cursor) {
        if (name_up_to_zero(reader.entries[reader.cursor].name) == music_list_name) {
            return true;
        }
    }
    return false;
}

}  // namespace

outcome read_music_list(archive_reader& reader, music_list& list, const storage_gate& gate)
{
    if (!find_music_list(reader)) {
        return outcome::failed;
    }
    memory_stream stream;
    // After a failed read the reader's failure state stays set: opening archive B fails next.
    if (const outcome extracted = extract_entry(reader, reader.cursor, stream, gate); !extracted) {
        return extracted;
    }
    // After a good extraction the stream holds exactly the entry's size bytes.
    descramble_list(stream.data(), stream.size(), list_mask_of(reader.header_scheme));

    std::string line;
    (void)read_list_line(stream, line);  // the header, whatever it holds and however it ends
    std::vector<std::string> fields;
    while (read_list_line(stream, line)) {
        if (!split_list_record(line, fields) || fields.size() != 2) {
            list.clear();
            return outcome::failed;
        }
        // The key is cut at the name's first NUL; the title keeps all its bytes.
        list.insert_or_assign(entry_key(fields[0]), std::move(fields[1]));
    }
    return outcome::done;
}

}  // namespace kelvane
