// archive_reader: the container format (count, table length, scrambled table, XORed entry data).
#include "archive/archive_reader.h"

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

bool read_exactly(archive_reader& reader, void* out, std::streamsize count)
{
    reader.file.read(static_cast<char*>(out), count);
    if (!reader.file || reader.file.gcount() != count) {
        reader.failed = true;
        return false;
    }
    return true;
}

bool seek_to(archive_reader& reader, std::streamoff position, std::ios_base::seekdir from)
{
    reader.file.seekg(position, from);
    if (!reader.file) {
        reader.failed = true;
        return false;
    }
    return true;
}

// Length of the open file as the format measures it: the distance from the current position to the end.
bool measure_length(archive_reader& reader, std::uint32_t& length)
{
    const std::streamoff here = reader.file.tellg();
    if (here < 0 || !seek_to(reader, 0, std::ios_base::end)) {
        reader.failed = true;
        return false;
    }
    const std::streamoff end = reader.file.tellg();
    if (end < 0 || !seek_to(reader, 0, std::ios_base::beg)) {
        reader.failed = true;
        return false;
    }
    const std::streamoff measured = end - here;
    if (measured < prefix_size || measured > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    length = static_cast<std::uint32_t>(measured);
    return true;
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

bool open_archive(archive_reader& reader, const std::string& path)
{
    if (reader.file.is_open()) {
        reader.failed = true;
        return false;
    }
    if (reader.failed) {
        return false;
    }
    reader.file.open(path, std::ios_base::in | std::ios_base::binary);
    if (!reader.file.is_open()) {
        reader.failed = true;
        return false;
    }

    std::uint32_t file_length = 0;
    if (!measure_length(reader, file_length)) {
        return false;
    }
    unsigned char prefix[prefix_size];
    if (!read_exactly(reader, prefix, 2) || !read_exactly(reader, prefix + 2, 4)) {
        return false;
    }
    const std::uint16_t count = read_u16le(prefix);
    const std::uint32_t table_length = read_u32le(prefix + 2);
    if (table_length > file_length - prefix_size) {
        return false;
    }

    std::unique_ptr<unsigned char[]> table(new (std::nothrow) unsigned char[table_length == 0 ? 1 : table_length]);
    if (!table) {
        return false;
    }
    if (!read_exactly(reader, table.get(), static_cast<std::streamsize>(table_length))) {
        return false;
    }

    reader.header_scheme = header_scheme::twister;
    reader.entries.clear();
    descramble_twister(table.get(), table_length);
    if (parse_entry_table(table.get(), count, table_length, file_length, reader.entries)) {
        return true;
    }

    // The stepped key lies on top of the twister stream, so it is undone from what the first attempt left.
    reader.header_scheme = header_scheme::stepped_key;
    reader.entries.clear();
    descramble_stepped_key(table.get(), table_length);
    return parse_entry_table(table.get(), count, table_length, file_length, reader.entries);
}

void close_archive(archive_reader& reader)
{
    if (!reader.file.is_open()) {
        reader.failed = true;
    } else {
        reader.file.close();
        if (!reader.file) {
            reader.failed = true;
        }
    }
    reader.entries.clear();
    reader.cursor = no_cursor;
}

outcome extract_entry(archive_reader& reader, std::size_t position, memory_stream& target,
                      const storage_gate& gate)
{
    if (reader.failed || !reader.file.is_open() || position >= reader.entries.size()) {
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
    // The entry is read straight into the target's storage and descrambled there: no buffer in between.
    if (!seek_to(reader, entry.offset, std::ios_base::beg) ||
        !read_exactly(reader, bytes, static_cast<std::streamsize>(entry.size))) {
        target.truncate(old_size);
        return outcome::failed;
    }
    const unsigned char key = extraction_key(entry.offset);
    for (std::uint32_t i = 0; i < entry.size; ++i) {
        bytes[i] ^= key;
    }
    return outcome::done;
}

outcome extract_entry(const entry_ref& ref, memory_stream& target, const storage_gate& gate)
{
    return extract_entry(*ref.reader, ref.position, target, gate);
}

std::uint32_t entry_size(const entry_ref& ref)
{
    return ref.reader->entries[ref.position].size;
}

}  // namespace kelvane
