// read_music_list: find, extract, descramble in place, ask for the titles' storage, then one pass of lines split
// into two fields.
#include "musiclist/music_list.h"

#include <cstring>
#include <new>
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

// What one record may take beyond its key's and title's bytes, which are never more than its line's: the map's
// node (its links and both strings) and, for each of the node and the two strings' blocks, the allocator's
// header and rounding. Generous for the libraries the tool is built with.
constexpr std::size_t record_overhead = sizeof(music_list::value_type) + 4 * sizeof(void*) + 3 * 32;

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

// The most that the records from the stream's read position on can take as titles: each line feed ends one
// record at most, and the records' bytes are the lines' bytes at most. SIZE_MAX where that overflows.
std::size_t titles_bound(const memory_stream& stream)
{
    const unsigned char* at = stream.data() + stream.tell();
    const unsigned char* const end = stream.data() + stream.size();
    std::size_t records = 0;
    while (at != end) {
        const void* feed = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
        if (feed == nullptr) {
            break;
        }
        ++records;
        at = static_cast<const unsigned char*>(feed) + 1;
    }
    const std::size_t bytes = stream.size() - stream.tell();
    if (records > (SIZE_MAX - bytes) / record_overhead) {
        return SIZE_MAX;
    }
    return bytes + records * record_overhead;
}

}  // namespace

list_reading read_music_list(archive_reader& reader, music_list& list, const storage_gate& gate)
{
    using status = list_reading::status;
    if (!find_music_list(reader)) {
        return {status::missing};
    }
    // Any allocation of the read may fail (the line, its fields, the records): the storage of each is released
    // on the way out, and the list is as it was.
    return or_no_memory([&]() -> list_reading {
        memory_stream stream;
        // After a failed read the reader's failure state stays set: opening archive B fails next.
        if (const outcome extracted = extract_entry(reader, reader.cursor, stream, gate); !extracted) {
            return extracted.is_no_memory() ? list_reading{status::no_memory}
                                            : list_reading{status::unreadable, extracted.error()};
        }
        // After a good extraction the stream holds exactly the entry's size bytes.
        descramble_list(stream.data(), stream.size(), list_mask_of(reader.header_scheme));

        std::string line;
        (void)read_list_line(stream, line);  // the header, whatever it holds and however it ends
        if (!gate.admit(storage_use::titles, titles_bound(stream))) {
            return {status::no_memory};
        }
        music_list read;
        std::vector<std::string> fields;
        while (read_list_line(stream, line)) {
            // A record has two fields: the split stops at a third.
            if (!split_list_record(line, fields, 2) || fields.size() != 2) {
                list.clear();
                return {status::damaged};
            }
            // The key is cut at the name's first NUL; the title keeps all its bytes.
            read.insert_or_assign(entry_key(fields[0]), std::move(fields[1]));
        }
        // The records' titles win over what the list held; the nodes move without new storage.
        read.merge(list);
        list.swap(read);
        return {status::read};
    }, list_reading{status::no_memory});
}

std::uint64_t kept_bytes(const music_list& list) noexcept
{
    std::uint64_t bytes = 0;
    for (const auto& [key, title] : list) {
        bytes += key.size() + title.size() + record_overhead;
    }
    return bytes;
}

}  // namespace kelvane
