// read_music_list: the track titles from the scrambled music list entry of archive A.
#pragma once

#include <map>
#include <string>

#include "archive/archive_reader.h"

namespace kelvane {

// Key: the entry_key of a track's file name; value: its title, bytes as the list gives them.
using music_list = std::map<std::string, std::string>;

// done when the list was read to its end. failed when the entry is missing or cannot be read (list left as it
// was) or a record is malformed (list emptied); no_memory when the entry's storage cannot be had (list left as
// it was).
outcome read_music_list(archive_reader& reader, music_list& list, const storage_gate& gate = open_gate());

}  // namespace kelvane
