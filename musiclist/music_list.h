// read_music_list: the track titles from the scrambled music list entry of archive A.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "archive/archive_reader.h"

namespace kelvane {

// Key: the entry_key of a track's file name; value: its title, bytes as the list gives them.
using music_list = std::map<std::string, std::string>;

// What reading the list came to, with the reason recorded where the read failed.
struct list_reading {
    enum class status : unsigned char {
        read,        // read to its end
        missing,     // archive A holds no music list (the list left as it was)
        unreadable,  // its entry could not be read from the file (the list left as it was; the reader failed)
        damaged,     // a record is malformed (the list emptied)
        no_memory,   // storage for the entry or for its titles could not be had (the list left as it was)
    };
    status what = status::read;
    int error = 0;  // unreadable: the system's code for the failed read, 0 when it named none
    [[nodiscard]] explicit operator bool() const noexcept { return what == status::read; }
};

// Reads the list into list. no_memory when the gate refuses its storage (asked for the entry's bytes, then for
// the most that its records can take as titles, storage_use::titles) or an allocation fails on the way; every byte
// of the read is then released.
[[nodiscard]] list_reading read_music_list(archive_reader& reader, music_list& list,
                                           const storage_gate& gate = open_gate());

// The storage the list keeps: its keys and titles, and each record's own, counted as the gate is asked for it.
[[nodiscard]] std::uint64_t kept_bytes(const music_list& list) noexcept;

}  // namespace kelvane
