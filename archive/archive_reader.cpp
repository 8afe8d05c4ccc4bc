// archive_reader: the container format (count, table length, scrambled table, XORed entry data).
#include "archive/archive_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <random>

#include "core/little_endian.h"

namespace kelvane {
namespace {

// File prefix: entry count (u16) at 0, table length (u32) at 2, the table from 6.
constexpr std::uint32_t prefix_size = 6;
// Table record: offset (u32) at 0, size (u32) at 4, name length (u8) at 8, name from 9.
constexpr std::uint32_t record_offset_at = 0;
constexpr std::uint32_t record_size_at = 4;
constexpr std::uint32_t record_name_length_at = 8;
constexpr std::uint32_t record_fixed_size = 9;

// A failure of the file: the reader's sticky state, with the system's code for it (0 for a short read).
void fail_file(archive_reader& reader, int error)
{
    reader.failed = true;
    reader.error = error;
}

bool read_exactly(archive_reader& reader, void* out, std::size_t count)
{
    auto* next = static_cast<unsigned char*>(out);
    while (count > 0) {
        const platform::transfer_result got = platform::read_raw(reader.descriptor, next, count);
        if (got.failed || got.bytes == 0) {
            fail_file(reader, got.error);
            return false;
        }
        next += got.bytes;
        count -= got.bytes;
    }
    return true;
}

bool seek_to(archive_reader& reader, std::int64_t position, platform::seek_origin from, std::uint64_t& reached)
{
    const platform::seek_result sought = platform::seek_raw(reader.descriptor, position, from);
    if (sought.failed) {
        fail_file(reader, sought.error);
        return false;
    }
    reached = sought.position;
    return true;
}

// Length of the open file as the format measures it: the distance from the current position to the end.
// unreadable when the file fails to seek, not_an_archive when the length is out of the format's range.
archive_status measure_length(archive_reader& reader, std::uint32_t& length)
{
    std::uint64_t here = 0;
    std::uint64_t end = 0;
    std::uint64_t start = 0;
    if (!seek_to(reader, 0, platform::seek_origin::current, here) ||
        !seek_to(reader, 0, platform::seek_origin::end, end) ||
        !seek_to(reader, 0, platform::seek_origin::start, start)) {
        return archive_status::unreadable;
    }
    const std::uint64_t measured = end < here ? 0 : end - here;
    if (measured < prefix_size || measured > std::uint64_t{std::numeric_limits<std::int32_t>::max()}) {
        return archive_status::not_an_archive;
    }
    length = static_cast<std::uint32_t>(measured);
    return archive_status::opened;
}

archive_opening file_failure(const archive_reader& reader)
{
    return archive_opening{archive_status::unreadable, reader.error};
}

// The open once the file is there: its length, prefix and table, under either scramble.
archive_opening read_table(archive_reader& reader)
{
    std::uint32_t file_length = 0;
    if (const archive_status measured = measure_length(reader, file_length); measured != archive_status::opened) {
        return archive_opening{measured, measured == archive_status::unreadable ? reader.error : 0};
    }
    unsigned char prefix[prefix_size];
    if (!read_exactly(reader, prefix, 2) || !read_exactly(reader, prefix + 2, 4)) {
        return file_failure(reader);
    }
    const std::uint16_t count = read_u16le(prefix);
    const std::uint32_t table_length = read_u32le(prefix + 2);
    if (table_length > file_length - prefix_size) {
        return archive_opening{archive_status::not_an_archive};
    }

    std::unique_ptr<unsigned char[]> table(new (std::nothrow) unsigned char[table_length == 0 ? 1 : table_length]);
    if (!table) {
        return archive_opening{archive_status::no_memory};
    }
    if (!read_exactly(reader, table.get(), table_length)) {
        return file_failure(reader);
    }

    reader.header_scheme = header_scheme::twister;
    reader.entries.clear();
    descramble_twister(table.get(), table_length);
    if (parse_entry_table(table.get(), count, table_length, file_length, reader.entries)) {
        return archive_opening{};
    }

    // The stepped key lies on top of the twister stream, so it is undone from what the first attempt left.
    reader.header_scheme = header_scheme::stepped_key;
    reader.entries.clear();
    descramble_stepped_key(table.get(), table_length);
    if (parse_entry_table(table.get(), count, table_length, file_length, reader.entries)) {
        return archive_opening{};
    }
    return archive_opening{archive_status::not_an_archive};
}

archive_opening open_descriptor(archive_reader& reader, platform::opened_file file)
{
    if (!file) {
        fail_file(reader, file.error);
        return archive_opening{file.error == ENOENT ? archive_status::missing : archive_status::unreadable,
                               file.error};
    }
    reader.descriptor = file.descriptor;
    return read_table(reader);
}

// A reader that may open: none open and not failed; one that holds a file fails by this attempt.
bool ready_to_open(archive_reader& reader)
{
    if (reader.descriptor >= 0) {
        fail_file(reader, 0);
        return false;
    }
    return !reader.failed;
}

}  // namespace

void descramble_twister(unsigned char* table, std::uint32_t length)
{
    std::mt19937 generator(length + prefix_size);  // seeded with the table's end position, modulo 2^32
    for (std::uint32_t i = 0; i < length; ++i) {
        table[i] ^= static_cast<unsigned char>(generator() & 0xFFu);
    }
}

void descramble_stepped_key(unsigned char* table, std::uint32_t length)
{
    unsigned char key = 0xC5;
    unsigned char step = 0x83;
    for (std::uint32_t i = 0; i < length; ++i) {
        table[i] ^= key;
        key = static_cast<unsigned char>(key + step);
        step = static_cast<unsigned char>(step + 0x53);
    }
}

bool parse_entry_table(const unsigned char* table, std::uint16_t count, std::uint32_t length,
                       std::uint32_t file_length, std::vector<archive_entry>& entries)
{
    std::uint32_t p = 0;
    for (std::uint32_t record = 0; record < count; ++record) {
        // p never exceeds length, so these sums stay far below 2^32.
        if (p + record_fixed_size > length) {
            return false;
        }
        const std::uint32_t name_length = table[p + record_name_length_at];
        if (p + record_fixed_size + name_length > length) {
            return false;
        }
        const std::uint32_t offset = read_u32le(table + p + record_offset_at);
        const std::uint32_t size = read_u32le(table + p + record_size_at);
        if (offset < length + prefix_size || offset > file_length || size > file_length - offset ||
            name_length == 0) {
            return false;
        }
        const unsigned char* name = table + p + record_fixed_size;
        entries.push_back(archive_entry{offset, size, std::string(name, name + name_length)});
        p += record_fixed_size + name_length;
    }
    return true;
}

unsigned char extraction_key(std::uint32_t offset)
{
    return static_cast<unsigned char>(((offset >> 1) | 0x23u) & 0xFFu);
}

archive_reader::~archive_reader()
{
    if (descriptor >= 0) {
        static_cast<void>(platform::close_raw(descriptor));
    }
}

archive_opening open_archive(archive_reader& reader, const platform::system_path& path)
{
    if (!ready_to_open(reader)) {
        return archive_opening{archive_status::reader_failed, reader.error};
    }
    return open_descriptor(reader, platform::open_raw_input(path));
}

archive_opening open_archive(archive_reader& reader, const std::string& path)
{
    if (!ready_to_open(reader)) {
        return archive_opening{archive_status::reader_failed, reader.error};
    }
    return open_descriptor(reader, platform::open_raw_input(path));
}

void close_archive(archive_reader& reader)
{
    if (reader.descriptor < 0) {
        fail_file(reader, 0);
    } else {
        const platform::file_status closed = platform::close_raw(reader.descriptor);
        reader.descriptor = -1;
        if (!closed) {
            fail_file(reader, closed.error);
        }
    }
    reader.entries.clear();
    reader.cursor = no_cursor;
}

void undo_extraction_key(unsigned char* bytes, std::size_t count, unsigned char key) noexcept
{
    // Whole blocks of a fixed length first, which the compiler turns into vector XORs at -O2 already (a loop
    // whose bound is a constant); then the rest a byte at a time.
    constexpr std::size_t block = 64;
    std::size_t done = 0;
    for (; count - done >= block; done += block) {
        unsigned char* const at = bytes + done;
        for (std::size_t i = 0; i < block; ++i) {
            at[i] = static_cast<unsigned char>(at[i] ^ key);
        }
    }
    for (; done < count; ++done) {
        bytes[done] = static_cast<unsigned char>(bytes[done] ^ key);
    }
}

entry_read read_entry_at(const archive_reader& reader, std::size_t position, std::uint64_t at, unsigned char* out,
                         std::size_t count)
{
    entry_read result;
    if (reader.descriptor < 0 || position >= reader.entries.size()) {
        result.failed = true;
        return result;
    }
    const archive_entry& entry = reader.entries[position];
    if (at >= entry.size) {
        return result;
    }
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, entry.size - at));
    while (result.bytes < wanted) {
        const platform::transfer_result got = platform::read_raw_at(
            reader.descriptor, out + result.bytes, wanted - result.bytes, entry.offset + at + result.bytes);
        if (got.failed || got.bytes == 0) {
            // The file ends before the entry the table promised, or the system failed the read.
            result.failed = true;
            result.error = got.error;
            break;
        }
        result.bytes += got.bytes;
    }
    // The key depends on the entry's start alone, so any span of it is undone alike.
    undo_extraction_key(out, result.bytes, extraction_key(entry.offset));
    return result;
}

outcome extract_entry(archive_reader& reader, std::size_t position, memory_stream& target,
                      const storage_gate& gate)
{
    if (reader.failed || reader.descriptor < 0 || position >= reader.entries.size()) {
        return outcome::failed;
    }
    const archive_entry& entry = reader.entries[position];
    if (!gate.admit(storage_use::entry, entry.size)) {
        return outcome::no_memory;
    }
    const std::size_t old_size = target.size();
    unsigned char* bytes = nullptr;
    try {
        bytes = target.extend(entry.size);
    } catch (const std::bad_alloc&) {
        return outcome::no_memory;
    }
    // The entry is read straight into the target's storage and descrambled there: no buffer in between. The read
    // is positioned, so that decoders reading other entries of the file at once never move it.
    const entry_read read = read_entry_at(reader, position, 0, bytes, entry.size);
    if (read.failed) {
        fail_file(reader, read.error);
        target.truncate(old_size);
        return outcome::failed;
    }
    return outcome::done;
}

outcome extract_entry(const entry_ref& ref, memory_stream& target, const storage_gate& gate)
{
    return extract_entry(*ref.reader, ref.position, target, gate);
}

bool read_entry_part(const entry_ref& ref, std::uint32_t from, std::uint32_t count, std::vector<unsigned char>& bytes)
{
    archive_reader& reader = *ref.reader;
    if (reader.failed || reader.descriptor < 0 || ref.position >= reader.entries.size()) {
        return false;
    }
    const archive_entry& entry = reader.entries[ref.position];
    const std::uint32_t start = std::min(from, entry.size);
    const std::uint32_t length = std::min(count, entry.size - start);
    bytes.resize(length);
    // The entry's offset and size were checked against the file's length when the table was read.
    std::uint64_t reached = 0;
    if (!seek_to(reader, static_cast<std::int64_t>(std::uint64_t{entry.offset} + start), platform::seek_origin::start,
                 reached) ||
        !read_exactly(reader, bytes.data(), length)) {
        return false;
    }
    // The key is the entry's: every byte of it is scrambled alike.
    undo_extraction_key(bytes.data(), length, extraction_key(entry.offset));
    return true;
}

std::uint32_t entry_size(const entry_ref& ref)
{
    return ref.reader->entries[ref.position].size;
}

}  // namespace kelvane
