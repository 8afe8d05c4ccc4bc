// read_music_list: the track titles from the scrambled music list entry of archive A.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "archive/archive_reader.h"

namespace kelvane {

// Key: the entry_key of a track's file name; value: its title, bytes as the list gives them.
using music_list = std::map<std::string, std::string>;

// done when the list was read to its end. failed when the entry is missing or cannot be read (list left as it
// was) or a record is malformed (list emptied); no_memory when storage for the entry or for its titles cannot be
// had: the gate refuses it (asked for the entry's bytes, then for the most that its records can take as titles,
// storage_use::titles) or an allocation fails on the way (list left as it was, every byte of the read released).
outcome read_music_list(archive_reader& reader, music_list& list, const storage_gate& gate = open_gate());

// The storage the list keeps: its keys and titles, and each record's own, counted as the gate is asked for it.
[[nodiscard]] std::uint64_t kept_bytes(const music_list& list) noexcept;

}  // namespace kelvane
