// archive_reader: opens one game archive, descrambles and validates its entry table, and extracts entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/memory_stream.h"
#include "core/outcome.h"
#include "core/storage_gate.h"
#include "platform/platform.h"

namespace kelvane {

// The scramble under which an archive's entry table validated; the music list's mask depends on it.
enum class header_scheme { twister, stepped_key };

struct archive_entry {
    std::uint32_t offset = 0;  // position of the entry's data in the archive file
    std::uint32_t size = 0;    // byte count of the entry's data
    std::string name;          // the record's name bytes, unconverted; may hold any byte, zero included
};

inline constexpr std::size_t no_cursor = static_cast<std::size_t>(-1);

// One archive at a time. The failure state of the file is the reader's own flag and is sticky: a failed open,
// seek, short read or close sets it, nothing clears it, and while it is set every open and extraction fails.
struct archive_reader {
    kelvane::header_scheme header_scheme = kelvane::header_scheme::twister;  // meaningful after a good open
    std::vector<archive_entry> entries;
    std::size_t cursor = no_cursor;  // walking position of the entry walks; no_cursor before the first walk
    int descriptor = -1;             // the open archive file, read raw; -1 when none is open
    bool failed = false;
    int error = 0;  // the system's code for the failure that set failed (as a file call gives it), or 0

    archive_reader() = default;
    archive_reader(const archive_reader&) = delete;
    archive_reader& operator=(const archive_reader&) = delete;
    ~archive_reader();
};

// What an open came to. error is the system's code where the system gave one (as a file call gives it).
enum class archive_status : unsigned char {
    opened,
    missing,         // no file at the path
    unreadable,      // the file cannot be opened or read (the reader is failed from now on)
    not_an_archive,  // its length or its entry table fails the checks of the format
    no_memory,       // storage for the entry table could not be had
    reader_failed,   // the reader had failed before, or still held an archive (it is failed now)
};
struct archive_opening {
    archive_status status = archive_status::opened;
    int error = 0;

    [[nodiscard]] constexpr explicit operator bool() const noexcept { return status == archive_status::opened; }
};

// One entry of an open reader; valid while that reader keeps the same entries.
struct entry_ref {
    archive_reader* reader = nullptr;
    std::size_t position = 0;
};

// Opens the archive at path (the system_path form the system opens by; narrow bytes are handed to the system as
// they are). Archives of 2^31 bytes or more are not archives: their length does not fit the format's signed
// 32-bit length.
[[nodiscard]] archive_opening open_archive(archive_reader& reader, const platform::system_path& path);
[[nodiscard]] archive_opening open_archive(archive_reader& reader, const std::string& path);
void close_archive(archive_reader& reader);

// Appends the descrambled bytes of the entry at position to target; on failure target is left as it was.
// failed: no such entry, or the file failed (now or before), with the system's code for the file's failure;
// no_memory: the gate or the allocation refused the entry's storage (the reader stays good, so the same extraction
// may be tried again).
outcome extract_entry(archive_reader& reader, std::size_t position, memory_stream& target,
                      const storage_gate& gate = open_gate());
outcome extract_entry(const entry_ref& ref, memory_stream& target, const storage_gate& gate = open_gate());

// What a positioned read of an entry's bytes came to: the bytes delivered (fewer than asked only at the entry's
// end or on failure), and whether the file failed to give what its entry table promised (error: the system's code,
// 0 for a file that ends too soon).
struct entry_read {
    std::size_t bytes = 0;
    bool failed = false;
    int error = 0;
};
// Reads up to count bytes of the entry at position, from its byte at on, descrambled, by a positioned read that
// moves no file position and changes nothing in the reader: safe from several threads at once while the reader
// stays open with the same entries. The reader's sticky failure is its owner's to record (extract_entry does).
[[nodiscard]] entry_read read_entry_at(const archive_reader& reader, std::size_t position, std::uint64_t at,
                                       unsigned char* out, std::size_t count);
[[nodiscard]] std::uint32_t entry_size(const entry_ref& ref);
// The descrambled bytes [from, from + count) of the entry, cut at its end, into bytes (resized to them); false
// when the file fails (the reader is failed then) or the entry is not there. For a look at part of an entry
// without holding all of it.
[[nodiscard]] bool read_entry_part(const entry_ref& ref, std::uint32_t from, std::uint32_t count,
                                   std::vector<unsigned char>& bytes);

// The building blocks of open_archive, apart so that each can be checked on its own.
void descramble_twister(unsigned char* table, std::uint32_t length);
void descramble_stepped_key(unsigned char* table, std::uint32_t length);
[[nodiscard]] bool parse_entry_table(const unsigned char* table, std::uint16_t count, std::uint32_t length,
                                     std::uint32_t file_length, std::vector<archive_entry>& entries);
[[nodiscard]] unsigned char extraction_key(std::uint32_t offset);
// Undoes an entry's scramble over count of its bytes: each byte XOR the entry's key.
void undo_extraction_key(unsigned char* bytes, std::size_t count, unsigned char key) noexcept;

}  // namespace kelvane
