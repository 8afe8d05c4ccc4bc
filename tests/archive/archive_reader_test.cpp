// archive_reader: descramble streams, table validation, both schemes, extraction and the sticky failure state.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "archive/archive_reader.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/scratch_folder.h"

namespace kelvane {
namespace {

using fixtures::archive_record;
using fixtures::fixture_entry;

// The length comes from the stream and not from a terminating zero, so zero bytes in extracted
// data take part in the comparisons.
std::string text_of(const memory_stream& stream)
{
    return std::string(reinterpret_cast<const char*>(stream.data()), stream.size());
}

// GoogleTest builds a new fixture object for each test, so a reader that failed in one test does
// not affect the next. Within a test a reader opens one archive at most, which is why tests with
// several archives declare local readers beside reader_.
class archive_reader_test : public ::testing::Test {
protected:
    // Writes the archive bytes to a file and opens it.
    bool open_bytes(const std::string& bytes)
    {
        // Replaces the content of path_ and then opens it with reader_, so a second call in the
        // same test would meet a reader that is already in use or failed.
        fixtures::write_file(path_, bytes);
        return static_cast<bool>(open_archive(reader_, path_));
    }

    // An archive whose one record (stored under twister) claims offset and size, with body bytes after the table.
    std::string one_record(std::uint32_t offset, std::uint32_t size, const std::string& body,
                           const std::string& name = "x")
    {
        // The offset is only a claim written into the record; body goes straight after the table
        // whatever it says. With a one-character name the table takes 10 bytes and the prefix 6,
        // so body begins at 16, and a caller that wants data at a later offset has to pad up to
        // it.
        std::string table = fixtures::encode_table({archive_record{offset, size, name}});
        const auto table_length = static_cast<std::uint32_t>(table.size());
        fixtures::scramble_table(table, header_scheme::twister);
        return fixtures::assemble_archive(1, table_length, table, body);
    }

    // Declared before path_, whose initializer calls it. Members are destroyed in reverse order,
    // so the reader goes first and the folder last.
    fixtures::scratch_folder folder_;
    std::string path_ = folder_.file("archive.dat");
    archive_reader reader_;
};

TEST_F(archive_reader_test, descramble_streams_match_their_definitions)
{
    // The stepped key stream's first bytes, XORed into zeros.
    unsigned char stepped[8] = {};
    // XOR with zero gives the key stream itself, so the buffer can be compared with the expected
    // bytes directly.
    descramble_stepped_key(stepped, 8);
    const unsigned char expected[8] = {0xC5, 0x48, 0x1E, 0x47, 0xC3, 0x92, 0xB4, 0x29};
    EXPECT_TRUE(std::equal(stepped, stepped + 8, expected));

    // The twister is seeded with length + 6: for length 5483 the seed is the generator's default, 5489,
    // whose first output is 3499211612 (low byte 0x5C).
    std::vector<unsigned char> zeros(5483);
    descramble_twister(zeros.data(), static_cast<std::uint32_t>(zeros.size()));
    EXPECT_EQ(zeros[0], 0x5C);
}

TEST_F(archive_reader_test, extraction_key_follows_the_offset)
{
    // The four expected values fit (offset >> 1) | 0x23 cut to one byte: 0x1234 halves to 0x91A,
    // whose low byte 0x1A combined with 0x23 gives 0x3B. The 0x100 row shows that an offset bit
    // above the low byte reaches the key.
    EXPECT_EQ(extraction_key(0), 0x23);
    EXPECT_EQ(extraction_key(0x100), 0xA3);
    EXPECT_EQ(extraction_key(0x1234), 0x3B);
    EXPECT_EQ(extraction_key(0xFFFFFFFFu), 0xFF);
}

TEST_F(archive_reader_test, table_records_are_checked_against_table_and_file)
{
    // The table of one record with a 1-byte name is 10 bytes long, so data may start at 16.
    constexpr std::uint32_t h = 10;
    // The file's length as the parser is told it; no file exists here, only the table's bytes.
    constexpr std::uint32_t l = 100;
    struct row {
        const char* name;
        std::uint32_t offset;
        std::uint32_t size;
        bool valid;
    };
    // Both ends of the allowed range are tried from either side: 50 + 50 ends exactly at 100 and
    // passes, 50 + 51 does not. In the last row 50 + 0xFFFFFFF0 is 0x100000022, which 32 bits
    // would cut to 34, below the file's length, so the check has to hold without that wrap.
    const row rows[] = {
        {"offset H+5", h + 5, 0, false},
        {"offset H+6", h + 6, 0, true},
        {"offset L size 0", l, 0, true},
        {"offset past L", l + 1, 0, false},
        {"ends at L", 50, l - 50, true},
        {"ends at L+1", 50, l - 49, false},
        {"size wraps past 2^32", 50, 0xFFFFFFF0u, false},
    };
    for (const row& r : rows) {
        const std::string table = fixtures::encode_table({archive_record{r.offset, r.size, "x"}});
        // The rows are built on h, so a table of another size would move the h + 5 and h + 6 cases
        // off the boundary they test.
        ASSERT_EQ(table.size(), h);
        std::vector<archive_entry> entries;
        const auto* bytes = reinterpret_cast<const unsigned char*>(table.data());
        EXPECT_EQ(parse_entry_table(bytes, 1, h, l, entries), r.valid) << r.name;
        // A rejected record must not be left in the list, even though its name and numbers could
        // be decoded.
        EXPECT_EQ(entries.size(), r.valid ? 1u : 0u) << r.name;
    }
}

TEST_F(archive_reader_test, table_shape_errors_end_the_parse)
{
    // The records take 10 and 11 bytes, so the table is 21 long and data may start at 27; offsets
    // 30 and 31 are good, and the failures below come from the table's shape alone.
    const std::string two = fixtures::encode_table({{30, 1, "a"}, {31, 1, "bb"}});
    const auto* bytes = reinterpret_cast<const unsigned char*>(two.data());
    const auto h = static_cast<std::uint32_t>(two.size());
    std::vector<archive_entry> entries;

    EXPECT_FALSE(parse_entry_table(bytes, 3, h, 100, entries)) << "more records claimed than the table holds";
    EXPECT_EQ(entries.size(), 2u) << "records before the invalid one stay";
    // The parser adds to the vector it is given, so each case starts from an empty one.
    entries.clear();
    EXPECT_TRUE(parse_entry_table(bytes, 1, h, 100, entries)) << "table bytes after the last record are ignored";
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "a");
    entries.clear();
    // One byte less cuts the second "b" of "bb": the record's fixed part still fits, but its name
    // does not.
    EXPECT_FALSE(parse_entry_table(bytes, 2, h - 1, 100, entries)) << "a name that runs past the table";

    const std::string empty_name = fixtures::encode_table({{30, 1, ""}});
    entries.clear();
    // Offset 30 and size 1 are in range for this table, which leaves the empty name as the reason
    // for the refusal.
    EXPECT_FALSE(parse_entry_table(reinterpret_cast<const unsigned char*>(empty_name.data()), 1,
                                   static_cast<std::uint32_t>(empty_name.size()), 100, entries));
}

TEST_F(archive_reader_test, small_and_empty_archives)
{
    // This failure uses up reader_, so the cases that follow each bring their own reader.
    EXPECT_FALSE(open_bytes(std::string(5, '\0'))) << "5 bytes cannot hold the prefix";

    archive_reader fresh;
    fixtures::write_file(path_, std::string(6, '\0'));
    ASSERT_TRUE(open_archive(fresh, path_)) << "N = 0 and H = 0";
    EXPECT_TRUE(fresh.entries.empty());
    EXPECT_EQ(fresh.header_scheme, header_scheme::twister);

    archive_reader unread_table;
    // The table length 4 matches the four bytes present, so the length check passes, and with no
    // records to parse their content does not matter.
    fixtures::write_file(path_, fixtures::assemble_archive(0, 4, "\xff\xff\xff\xff", ""));
    ASSERT_TRUE(open_archive(unread_table, path_)) << "N = 0 with table bytes that are not looked at";
    EXPECT_TRUE(unread_table.entries.empty());

    archive_reader beyond;
    fixtures::write_file(path_, fixtures::assemble_archive(1, 5, "\0\0\0\0", ""));
    EXPECT_FALSE(open_archive(beyond, path_)) << "H greater than L - 6";
}

TEST_F(archive_reader_test, both_schemes_open_and_are_recorded)
{
    // Two entries share a name but differ in data, and the third has no data at all.
    const std::vector<fixture_entry> entries{{"data/a.ogg", "first"}, {"data/a.ogg", "second"}, {"b", ""}};
    for (const header_scheme scheme : {header_scheme::twister, header_scheme::stepped_key}) {
        archive_reader reader;
        fixtures::write_file(path_, fixtures::make_archive(entries, scheme));
        ASSERT_TRUE(open_archive(reader, path_));
        EXPECT_EQ(reader.header_scheme, scheme);
        ASSERT_EQ(reader.entries.size(), 3u) << "records with the same name stay apart, in table order";
        EXPECT_EQ(reader.entries[0].name, "data/a.ogg");
        EXPECT_EQ(reader.entries[2].name, "b");
        memory_stream second;
        // Position 1 must give "second": entries are addressed by their place in the table, and a
        // lookup by name could not tell the two apart.
        ASSERT_TRUE(extract_entry(reader, 1, second));
        EXPECT_EQ(text_of(second), "second");
        memory_stream empty;
        // The entry_ref overload, on an entry of size 0: extracting nothing counts as success.
        ASSERT_TRUE(extract_entry(entry_ref{&reader, 2}, empty));
        EXPECT_EQ(empty.size(), 0u);
        EXPECT_EQ(entry_size(entry_ref{&reader, 1}), 6u);
    }
}

TEST_F(archive_reader_test, stepped_key_table_keeps_only_what_the_second_attempt_parsed)
{
    // The twister attempt of this table rejects it; under stepped_key it holds one good record.
    std::string table = fixtures::encode_table({{17, 0, "ok"}});
    fixtures::scramble_table(table, header_scheme::stepped_key);
    // The table is 11 bytes long, so the file ends at 6 + 11 = 17. The record's offset 17 with
    // size 0 is therefore the lowest valid start and the end of the file at once.
    ASSERT_TRUE(open_bytes(fixtures::assemble_archive(1, 11, table, "")));
    EXPECT_EQ(reader_.header_scheme, header_scheme::stepped_key);
    // Exactly one entry also shows that the rejected first attempt left nothing in the list.
    ASSERT_EQ(reader_.entries.size(), 1u);
    EXPECT_EQ(reader_.entries[0].name, "ok");
}

TEST_F(archive_reader_test, entry_data_is_descrambled_with_its_offset_key)
{
    // A record at 0x1234 whose stored bytes are all 0x3B descrambles to zeros.
    std::string body(0x1234 - 16, 'p');
    // Body starts at 16, so the 0x1234 - 16 filler bytes put these four at 0x1234, whose key is
    // 0x3B; a byte XORed with itself is zero.
    body += std::string(4, '\x3b');
    ASSERT_TRUE(open_bytes(one_record(0x1234, 4, body)));
    memory_stream out;
    out.append("keep", 4);
    ASSERT_TRUE(extract_entry(reader_, 0, out));
    EXPECT_EQ(text_of(out), std::string("keep") + std::string(4, '\0')) << "extraction appends";
}

// The key undone over every length around the whole blocks it takes at once, from every start within a block:
// each byte XOR the key, none outside the span touched.
TEST(undo_extraction_key_test, every_byte_of_the_span_and_no_other_is_undone)
{
    for (std::size_t start = 0; start < 8; ++start) {
        for (std::size_t count = 0; count <= 200; ++count) {
            // Eight spare bytes follow the span and start bytes precede it, so a write past either
            // end lands inside the vector, where the comparison sees it.
            std::vector<unsigned char> bytes(start + count + 8);
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                // The factor 37 is odd, so the values repeat only after 256 bytes. The longest
                // buffer is 7 + 200 + 8 = 215, which makes all its bytes distinct and exposes a
                // byte taken from the wrong place.
                bytes[i] = static_cast<unsigned char>(i * 37 + 11);
            }
            const std::vector<unsigned char> before = bytes;
            undo_extraction_key(bytes.data() + start, count, 0xa5);
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                const bool inside = i >= start && i < start + count;
                ASSERT_EQ(bytes[i], inside ? (before[i] ^ 0xa5) : before[i])
                    << "start " << start << ", count " << count << ", byte " << i;
            }
        }
    }
}

TEST_F(archive_reader_test, failure_state_is_sticky)
{
    ASSERT_TRUE(open_bytes(fixtures::make_archive({{"a", "abc"}}, header_scheme::twister)));
    EXPECT_FALSE(open_archive(reader_, path_)) << "a second open without a close";
    // The refused second open has already marked the reader as failed; closing releases the
    // archive but does not clear that mark.
    close_archive(reader_);
    EXPECT_FALSE(open_archive(reader_, path_)) << "still failed after the close";
}

TEST_F(archive_reader_test, short_read_fails_the_extraction_and_every_later_one)
{
    const std::string bytes = fixtures::make_archive({{"a", "abc"}, {"b", "defg"}}, header_scheme::twister);
    ASSERT_TRUE(open_bytes(bytes));
    // The file shrinks under the open reader, so the last entry can no longer be read whole.
    ASSERT_EQ(truncate(path_.c_str(), static_cast<off_t>(bytes.size() - 1)), 0);
    memory_stream out;
    out.append("x", 1);
    // Entry "b" needs four bytes and the file now holds three of them.
    EXPECT_FALSE(extract_entry(reader_, 1, out));
    EXPECT_EQ(text_of(out), "x") << "nothing is written to the target on failure";
    // The bytes of "a" are still whole in the file, so this refusal comes from the reader's state
    // and not from the read.
    EXPECT_FALSE(extract_entry(reader_, 0, out)) << "a readable entry fails too once the file failed";
    close_archive(reader_);
    EXPECT_FALSE(open_archive(reader_, path_));
}

TEST_F(archive_reader_test, close_without_open_fails_the_reader)
{
    // Closing a reader that holds nothing counts as a failure. The file written next is a valid
    // empty archive, so the refused open can only stem from that.
    close_archive(reader_);
    fixtures::write_file(path_, std::string(6, '\0'));
    EXPECT_FALSE(open_archive(reader_, path_));
}

TEST_F(archive_reader_test, missing_file_fails_to_open)
{
    EXPECT_FALSE(open_archive(reader_, folder_.file("missing.dat")));
}

TEST_F(archive_reader_test, a_failed_open_says_why_with_the_systems_code)
{
    // For the directory row: Linux lets a directory be opened for reading, and the read then fails
    // with EISDIR, hence unreadable and not missing.
    boost::filesystem::create_directory(folder_.file("folder.dat"));
    const struct {
        const char* name;
        std::string path;
        std::string bytes;  // written to path unless empty
        archive_status status;
        // The errno value where the system refused something; 0 where the bytes were read but do
        // not form an archive, or where the open succeeded.
        int error;
    } rows[] = {
        {"no file", folder_.file("missing.dat"), "", archive_status::missing, ENOENT},
        {"a missing folder on the way", folder_.file("none/th105a.dat"), "", archive_status::missing, ENOENT},
#ifndef _WIN32
        {"a directory", folder_.file("folder.dat"), "", archive_status::unreadable, EISDIR},
#endif
        {"shorter than the prefix", path_, std::string(5, '\0'), archive_status::not_an_archive, 0},
        {"a table longer than the file", path_, std::string("\x01\x00\xff\xff\x00\x00gggg", 10),
         archive_status::not_an_archive, 0},
        {"noise", path_, std::string(64, '\x5a'), archive_status::not_an_archive, 0},
        {"a good archive", path_, std::string(6, '\0'), archive_status::opened, 0},
    };
    for (const auto& row : rows) {
        if (!row.bytes.empty()) {
            // Several rows share path_, so each writes its own bytes just before it is opened.
            fixtures::write_file(row.path, row.bytes);
        }
        // A new reader for each row, since a failed one would answer reader_failed to the rows
        // after it.
        archive_reader reader;
        const archive_opening opened = open_archive(reader, row.path);
        EXPECT_EQ(opened.status, row.status) << row.name;
        EXPECT_EQ(opened.error, row.error) << row.name;
        EXPECT_EQ(static_cast<bool>(opened), row.status == archive_status::opened) << row.name;
    }
}

TEST_F(archive_reader_test, a_reader_that_failed_or_holds_an_archive_opens_nothing_more)
{
    fixtures::write_file(path_, std::string(6, '\0'));
    ASSERT_TRUE(open_archive(reader_, path_));
    // One status covers both refusals, the reader still in use here and the reader failed below.
    EXPECT_EQ(open_archive(reader_, path_).status, archive_status::reader_failed) << "still holding the first";
    close_archive(reader_);
    EXPECT_EQ(open_archive(reader_, path_).status, archive_status::reader_failed) << "failed since";

    archive_reader missing;
    EXPECT_EQ(open_archive(missing, folder_.file("missing.dat")).status, archive_status::missing);
    // The path is a valid archive this time, yet the answer carries ENOENT: the reader keeps the
    // error of its first failure and reports it again.
    const archive_opening again = open_archive(missing, path_);
    EXPECT_EQ(again.status, archive_status::reader_failed);
    EXPECT_EQ(again.error, ENOENT) << "the reason of the failure that made it sticky";
}

TEST_F(archive_reader_test, files_of_two_gigabytes_or_more_fail_whatever_they_start_with)
{
    // A valid empty archive, made sparse to 2^31 bytes: its length does not fit the signed 32-bit measure.
    // (Boost sizes the files in 64 bits where off_t has 32, as on Windows, which also refuses to resize a file
    // that a reader holds open: the other length is another file.)
    fixtures::write_file(path_, std::string(6, '\0'));
    // 2^31 is 2147483648, one more than a signed 32-bit number holds. The shift is done in
    // uintmax_t because 1 << 31 does not fit an int either.
    boost::filesystem::resize_file(path_, std::uintmax_t{1} << 31);
    EXPECT_FALSE(open_archive(reader_, path_));

    // A reader of its own, as reader_ has failed by now.
    archive_reader just_below;
    const std::string below_path = folder_.file("below.dat");
    fixtures::write_file(below_path, std::string(6, '\0'));
    boost::filesystem::resize_file(below_path, (std::uintmax_t{1} << 31) - 1);
    // At 2147483647 bytes the length still fits, and the bytes after the empty table do not
    // disturb the open.
    EXPECT_TRUE(open_archive(just_below, below_path));
}

}  // namespace
}  // namespace kelvane
