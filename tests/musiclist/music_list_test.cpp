// read_music_list and its parts: the list mask, the line reader, the field splitter, and the whole read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#ifndef _WIN32
#include <sys/resource.h>  // the address-space limit of a test's child
#endif
#include <unistd.h>
#include <utility>
#include <vector>

#include "archive/archive_reader.h"
#include "musiclist/list_fields.h"
#include "musiclist/list_lines.h"
#include "musiclist/list_mask.h"
#include "musiclist/music_list.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/music_list_writer.h"
#include "tools/fixtures/scratch_folder.h"
#include "tests/support/stream_of.h"

namespace kelvane {
namespace {

using namespace std::string_literals;
using fixtures::fixture_entry;

// Checks the music list from its stored bytes up to the finished map of keys and titles. The early
// tests take the parts one at a time: undoing the mask, cutting the text into lines, splitting a
// line into fields. The later ones write a small archive into a scratch folder, open it, and run
// read_music_list on the open reader, so the scheme found on opening also picks the list's mask.
// They hold the read to one contract: a good read merges into the caller's list, a damaged list
// empties it, and a missing, unreadable or refused one leaves it as it was.
constexpr header_scheme both_schemes[] = {header_scheme::twister, header_scheme::stepped_key};

// Each row holds the eight stored bytes that must come out as zeros, which pins the start of the
// mask without relying on the fixture writer.
TEST(list_mask_test, both_masks_begin_as_the_part_states)
{
    const struct {
        header_scheme scheme;
        std::vector<unsigned char> first_bytes;
    } rows[] = {
        {header_scheme::twister, {0x66, 0xCB, 0x7F, 0x82, 0xD4, 0x75, 0x65, 0xA4}},
        {header_scheme::stepped_key, {0x8B, 0xFC, 0x02, 0x9D, 0xCD, 0x92, 0xEC, 0xDB}},
    };
    for (const auto& row : rows) {
        std::vector<unsigned char> bytes = row.first_bytes;
        descramble_list(bytes.data(), bytes.size(), list_mask_of(row.scheme));
        EXPECT_EQ(bytes, std::vector<unsigned char>(8, 0));
    }
}

// A mistake made alike in the writer and the descramble would cancel out here; the fixed bytes of
// the test above are what rule that out at the start of the mask.
TEST(list_mask_test, the_fixture_writer_and_the_descramble_are_inverse_over_a_long_run)
{
    std::string plain;
    for (int i = 0; i < 1000; ++i) {
        // Steps of 7 run through all 256 byte values before repeating, since 7 and 256 share no
        // factor, so 1000 bytes hold each value at least three times.
        plain.push_back(static_cast<char>(i * 7));
    }
    for (const header_scheme scheme : both_schemes) {
        std::string stored = fixtures::scramble_music_list(plain, scheme);
        // Without this, a writer and a descramble that both did nothing would pass.
        ASSERT_NE(stored, plain);
        descramble_list(reinterpret_cast<unsigned char*>(stored.data()), stored.size(), list_mask_of(scheme));
        EXPECT_EQ(stored, plain);
    }
}

using test_support::stream_of;

// The result says whether a line feed ended the line, not whether there was text: "last" is handed
// over together with false. A caller that needs whole lines must go by the result, and one more
// call at the end gives false and an empty line.
TEST(list_lines_test, lines_end_with_a_line_feed_only)
{
    memory_stream stream = stream_of("a\r\n\nb,c\nlast");
    std::string line;
    EXPECT_TRUE(read_list_line(stream, line));
    EXPECT_EQ(line, "a\r");
    EXPECT_TRUE(read_list_line(stream, line));
    EXPECT_EQ(line, "");
    EXPECT_TRUE(read_list_line(stream, line));
    EXPECT_EQ(line, "b,c");
    EXPECT_FALSE(read_list_line(stream, line)) << "no line feed after the last line";
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(read_list_line(stream, line));
    EXPECT_EQ(line, "");
}

TEST(list_lines_test, empty_data_and_a_final_line_feed)
{
    memory_stream empty;
    // The old text shows that the line is cleared even when there is nothing to read.
    std::string line = "stale";
    EXPECT_FALSE(read_list_line(empty, line));
    EXPECT_EQ(line, "");

    // The s suffix keeps the NUL and what follows it; a plain literal would end at "x". The reader
    // must treat the NUL as an ordinary byte.
    memory_stream stream = stream_of("x\0y\n"s);
    EXPECT_TRUE(read_list_line(stream, line));
    EXPECT_EQ(line, "x\0y"s);
    EXPECT_FALSE(read_list_line(stream, line)) << "nothing after the last line feed";
    EXPECT_EQ(line, "");
}

// A comma parts fields, a quote mark switches quoting on or off and is dropped, and NUL is the
// escape: before a comma, a quote or another NUL it keeps that byte, and before n it gives a line
// feed. An empty line has no fields at all, while a lone comma has two empty ones.
TEST(list_fields_test, splits_as_escaped_list_separator_with_escape_nul)
{
    const struct {
        // A std::string rather than a const char*, so that the rows with the s suffix keep their
        // NULs.
        std::string line;
        std::vector<std::string> fields;
    } rows[] = {
        {"", {}},
        {"x.ogg", {"x.ogg"}},
        {"x.ogg,", {"x.ogg", ""}},
        {",", {"", ""}},
        {"x.ogg,Title A", {"x.ogg", "Title A"}},
        {"x.ogg,A,B", {"x.ogg", "A", "B"}},
        {"x.ogg,\"A, B\"", {"x.ogg", "A, B"}},
        {"x.ogg,\"A, B", {"x.ogg", "A, B"}},  // an open quote runs to the end of the line
        {"\"x\".ogg,a\"\"b", {"x.ogg", "ab"}},
        {"bgm\\st01.ogg,\\n\\", {"bgm\\st01.ogg", "\\n\\"}},  // the backslash is no escape
        {"x.ogg,A\0,B"s, {"x.ogg", "A,B"}},
        {"x.ogg,A\0\0B"s, {"x.ogg", "A\0B"s}},
        {"x.ogg,A\0nB"s, {"x.ogg", "A\nB"}},
        {"x.ogg,\0\"A\0\""s, {"x.ogg", "\"A\""}},
        {"x.ogg,Title\r", {"x.ogg", "Title\r"}},
        {"x.ogg,\x83\x5c\x94\x5c", {"x.ogg", "\x83\x5c\x94\x5c"}},
    };
    for (const auto& row : rows) {
        // The old field must be gone afterwards, also for the empty line, whose result is an empty
        // vector.
        std::vector<std::string> fields{"stale"};
        EXPECT_TRUE(split_list_record(row.line, fields)) << row.line;
        EXPECT_EQ(fields, row.fields) << row.line;
    }
}

// The split stops at the field past the most asked for: it keeps no more than that many, and a line of a million
// commas takes no more than three fields' storage.
TEST(list_fields_test, the_field_count_is_checked_as_the_fields_are_read)
{
    const struct {
        std::string line;
        std::size_t count;  // its fields, as the unbounded split gives them
    } rows[] = {
        {"x.ogg", 1},
        {"x.ogg,", 2},
        {"x.ogg,Title A", 2},
        {"x.ogg,\"A, B\"", 2},
        {"x.ogg,A,B", 3},
        {",,,,", 5},
        {"x.ogg,A\0,B"s, 2},
    };
    for (const auto& row : rows) {
        std::vector<std::string> all;
        ASSERT_TRUE(split_list_record(row.line, all)) << row.line;
        ASSERT_EQ(all.size(), row.count) << row.line;
        // The limits run from 0 to one past the count, so both sides of the edge are tried:
        // "x.ogg,A,B" has three fields and is refused at 0, 1 and 2 but accepted at 3 and 4.
        for (std::size_t most = 0; most <= row.count + 1; ++most) {
            std::vector<std::string> fields{"stale"};
            EXPECT_EQ(split_list_record(row.line, fields, most), row.count <= most) << row.line << ", " << most;
            EXPECT_LE(fields.size(), most) << row.line << ", " << most;
            if (row.count <= most) {
                // A limit that is large enough must change nothing in the result.
                EXPECT_EQ(fields, all) << row.line << ", " << most;
            }
        }
    }

    std::vector<std::string> fields;
    // A million commas make 1,000,001 empty fields, of which only two may be kept.
    EXPECT_FALSE(split_list_record(std::string(1000000, ','), fields, 2));
    EXPECT_EQ(fields.size(), 2u);
    // Capacity is checked as well as size, because a vector that had grown and was then cut back
    // would still hold the storage.
    EXPECT_LT(fields.capacity(), 16u) << "the fields past the third were never collected";

    // An escape error after the field past the most is not reached; either way the line is refused.
    EXPECT_FALSE(split_list_record("a,b,c,d\0x"s, fields, 2));
    // Here the bad escape stands in the second field, before the limit is passed.
    EXPECT_FALSE(split_list_record("a,b\0x,c"s, fields, 2));
    // With exactly two fields the limit is met, so only the escape error can refuse this line.
    EXPECT_FALSE(split_list_record("a,b\0x"s, fields, 2));
}

// NUL must be followed by a comma, a quote, n or another NUL. The four lines break this with the
// end of the line, an x, a backslash and a carriage return. What is left in the fields after a
// refusal is not checked.
TEST(list_fields_test, escape_errors_are_caught)
{
    for (const std::string& line : {"x.ogg,A\0"s, "x.ogg,A\0x"s, "\0\\,A"s, "x.ogg,\0\r"s}) {
        std::vector<std::string> fields;
        EXPECT_FALSE(split_list_record(line, fields));
    }
}

// An archive A of the given entries, opened; read() runs read_music_list on it.
class music_list_test : public ::testing::Test {
protected:
    // The ASSERT lines leave only this helper when they fail; the calling test runs on.
    void open_entries(const std::vector<fixture_entry>& entries, header_scheme scheme = header_scheme::twister)
    {
        fixtures::write_file(path_, fixtures::make_archive(entries, scheme));
        ASSERT_TRUE(open_archive(reader_, path_));
        // The reader works the scheme out by itself, as open_archive is not told it. Were it to
        // differ from the one the entries were written with, the list would be unmasked wrongly
        // and later checks would mislead.
        ASSERT_EQ(reader_.header_scheme, scheme);
    }
    // The list is the sole entry, so it stands at index 0.
    void open_list(const std::string& plain, header_scheme scheme = header_scheme::twister)
    {
        open_entries({fixtures::music_list_entry(plain, scheme)}, scheme);
    }

    // Must stay above path_, whose initialiser calls it: members are built in the order they are
    // declared. The reader, declared later, is also destroyed before the folder.
    fixtures::scratch_folder folder_;
    std::string path_ = folder_.file("th105a.dat");
    archive_reader reader_;
    music_list list_;
};

// The header line is dropped, and "bgm/st01.ogg" loses its folder and extension to become the key
// "st01". Each scheme gets a fresh reader over the same path.
TEST_F(music_list_test, one_record_under_either_scheme)
{
    for (const header_scheme scheme : both_schemes) {
        archive_reader reader;
        fixtures::write_file(path_, fixtures::make_archive_a("hdr\nbgm/st01.ogg,Title A\n", scheme));
        ASSERT_TRUE(open_archive(reader, path_));
        ASSERT_EQ(reader.header_scheme, scheme);
        music_list list;
        EXPECT_TRUE(read_music_list(reader, list));
        EXPECT_EQ(list, (music_list{{"st01", "Title A"}}));
        EXPECT_EQ(reader.cursor, 0u);
    }
}

TEST_F(music_list_test, records_are_keyed_by_the_narrow_entry_key)
{
    // The key is what follows the last slash, backslash or colon, less the last extension, so
    // "a.b.ogg" gives "a.b". The doubled NUL is one escaped NUL, and the name is cut there: "x".
    // The single s suffix covers the whole joined literal.
    open_list("name,title\n"
              "bgm\\st01.ogg,One\n"
              "st02,Two\n"
              "a.b.ogg,Dots\n"
              "x.ogg\0\0junk,Cut\n"s
              "c:y.ogg,Colon\n");
    EXPECT_TRUE(read_music_list(reader_, list_));
    EXPECT_EQ(list_, (music_list{{"a.b", "Dots"}, {"st01", "One"}, {"st02", "Two"}, {"x", "Cut"}, {"y", "Colon"}}));
}

// Keys are compared after folder and extension are gone, so "x.ogg" and "y/x.ogg" meet at "x" and
// B replaces A; likewise D replaces C.
TEST_F(music_list_test, st01_and_st01_ogg_share_a_key_and_the_later_record_wins)
{
    open_list("hdr\nx.ogg,A\ny/x.ogg,B\nst01,C\nst01.ogg,D\n");
    EXPECT_TRUE(read_music_list(reader_, list_));
    EXPECT_EQ(list_, (music_list{{"st01", "D"}, {"x", "B"}}));
}

// The unfinished record is passed over without an error, and the read still counts as good.
TEST_F(music_list_test, the_last_line_counts_only_with_its_line_feed)
{
    open_list("hdr\nbgm/st01.ogg,Title A\nbgm/st02.ogg,Title B");
    EXPECT_TRUE(read_music_list(reader_, list_));
    EXPECT_EQ(list_, (music_list{{"st01", "Title A"}}));
}

TEST_F(music_list_test, a_lone_record_without_its_line_feed_is_not_read)
{
    open_list("hdr\nbgm/st01.ogg,Title A");
    EXPECT_TRUE(read_music_list(reader_, list_));
    EXPECT_TRUE(list_.empty());
}

TEST_F(music_list_test, only_a_header_or_nothing_gives_true_and_no_record)
{
    // The header is never split or checked: "a,b,c" with a dangling escape has three fields and a
    // bad ending, either of which would damage the list in a record.
    for (const std::string& plain : {"hdr"s, "hdr\n"s, "a,b,c\0"s, ""s}) {
        archive_reader reader;
        fixtures::write_file(path_, fixtures::make_archive_a(plain, header_scheme::stepped_key));
        ASSERT_TRUE(open_archive(reader, path_));
        music_list list;
        EXPECT_TRUE(read_music_list(reader, list)) << plain;
        EXPECT_TRUE(list.empty()) << plain;
    }
}

// Only the line feed is taken off. In the quoted title the carriage return comes after the closing
// quote and is still added to the field, giving "A, B" and then the return.
TEST_F(music_list_test, crlf_lines_keep_the_carriage_return_in_the_title)
{
    open_list("hdr\r\nx.ogg,Title\r\ny.ogg,\"A, B\"\r\n");
    EXPECT_TRUE(read_music_list(reader_, list_));
    EXPECT_EQ(list_, (music_list{{"x", "Title\r"}, {"y", "A, B\r"}}));
}

// An empty title, as in "b.ogg,", is a valid record because the comma makes a second field;
// without the comma the line would have one field and be malformed.
TEST_F(music_list_test, titles_keep_every_byte)
{
    open_list("hdr\n"
              "a.ogg,\"A, B\"\n"
              "b.ogg,\n"
              "c.ogg,C\0,D\n"s
              "d.ogg,D\0\0E\n"s
              "e.ogg,\x83\x5c\x83\x93\x83" "O\n"
              "f.ogg,back\\slash\n");
    EXPECT_TRUE(read_music_list(reader_, list_));
    EXPECT_EQ(list_, (music_list{{"a", "A, B"},
                                 {"b", ""},
                                 {"c", "C,D"},
                                 {"d", "D\0E"s},
                                 {"e", "\x83\x5c\x83\x93\x83" "O"},
                                 {"f", "back\\slash"}}));
    // Three bytes: D, the NUL and E. The escape byte itself is not counted.
    EXPECT_EQ(list_.at("d").size(), 3u);
}

// A record needs exactly two fields. The bad lines have three, one or none, or an escape with
// nothing valid after it, and each is set between good records so that neither those before nor
// those after may survive.
TEST_F(music_list_test, a_malformed_record_empties_the_whole_list)
{
    const std::string good = "hdr\na.ogg,A\nb.ogg,B\n";
    for (const std::string& bad : {"x.ogg,A,B\n"s, "x.ogg\n"s, "\n"s, "\nc.ogg,C\n"s, "x.ogg,A\0\n"s,
                                   "x.ogg,A\0x\n"s}) {
        archive_reader reader;
        fixtures::write_file(path_, fixtures::make_archive_a(good + bad + "c.ogg,C\n", header_scheme::twister));
        ASSERT_TRUE(open_archive(reader, path_));
        // What the caller held before is lost too, unlike in the missing, unreadable and no_memory
        // outcomes.
        music_list list{{"old", "kept before the call"}};
        EXPECT_EQ(read_music_list(reader, list).what, list_reading::status::damaged) << bad;
        EXPECT_TRUE(list.empty()) << bad;
    }
}

// The second line feed ends an empty line, which is a record with no fields. A single line feed at
// the end leaves nothing behind it and is fine.
TEST_F(music_list_test, an_empty_line_at_the_end_is_malformed)
{
    open_list("hdr\na.ogg,A\n\n");
    EXPECT_EQ(read_music_list(reader_, list_).what, list_reading::status::damaged);
    EXPECT_TRUE(list_.empty());
}

TEST_F(music_list_test, an_entry_of_size_zero)
{
    // Zero bytes mean no header and no records, which is a good read and not a missing list.
    open_entries({{fixtures::music_list_entry_name, ""}});
    EXPECT_TRUE(read_music_list(reader_, list_));
    EXPECT_TRUE(list_.empty());
}

// The four names differ in letter case, in the separator, by an extra last letter and by a leading
// slash. Each entry holds a readable list, so a looser comparison would fill the list and be
// noticed.
TEST_F(music_list_test, names_that_are_not_exactly_the_list_do_not_match)
{
    const std::string plain = "hdr\nx.ogg,X\n";
    open_entries({{"DATA/CSV/SYSTEM/MUSIC.CV1", fixtures::scramble_music_list(plain, header_scheme::twister)},
                  {"data\\csv\\system\\music.cv1", fixtures::scramble_music_list(plain, header_scheme::twister)},
                  {"data/csv/system/music.cv1x", fixtures::scramble_music_list(plain, header_scheme::twister)},
                  {"/data/csv/system/music.cv1", fixtures::scramble_music_list(plain, header_scheme::twister)}});
    list_ = {{"old", "unchanged"}};
    EXPECT_EQ(read_music_list(reader_, list_).what, list_reading::status::missing);
    EXPECT_EQ(list_, (music_list{{"old", "unchanged"}}));
    EXPECT_EQ(reader_.cursor, 4u) << "the walk ends at the end of the entries";
    EXPECT_FALSE(reader_.failed);
}

TEST_F(music_list_test, an_archive_without_entries)
{
    open_entries({});
    EXPECT_EQ(read_music_list(reader_, list_).what, list_reading::status::missing);
    EXPECT_TRUE(list_.empty());
}

// A name counts up to its first NUL, so the entry with the suffix matches. It stands first, and
// the later exact match is never merged in: there is no "y" in the result.
TEST_F(music_list_test, the_first_of_two_candidates_is_read)
{
    const header_scheme scheme = header_scheme::stepped_key;
    open_entries({{"other.txt", "x"},
                  {fixtures::music_list_entry_name + "\0suffix"s,
                   fixtures::scramble_music_list("hdr\nx.ogg,First\n", scheme)},
                  fixtures::music_list_entry("hdr\nx.ogg,Second\ny.ogg,Y\n", scheme)},
                 scheme);
    EXPECT_TRUE(read_music_list(reader_, list_));
    EXPECT_EQ(list_, (music_list{{"x", "First"}}));
    EXPECT_EQ(reader_.cursor, 1u) << "the cursor stays on the found entry";
}

TEST_F(music_list_test, a_good_read_adds_to_what_the_list_held)
{
    open_list("hdr\nx.ogg,New\n");
    // One key that the file lacks and one that it has, to tell merging from replacing the whole
    // list.
    list_ = {{"old", "Old"}, {"x", "Replaced"}};
    EXPECT_TRUE(read_music_list(reader_, list_));
    EXPECT_EQ(list_, (music_list{{"old", "Old"}, {"x", "New"}}));
}

// Records what the reader asks for and refuses one use.
class recording_gate final : public storage_gate {
public:
    // Without an argument nothing is refused, because no storage use equals an empty optional.
    explicit recording_gate(std::optional<storage_use> refused = std::nullopt) : refused_(refused) {}
    bool admit(storage_use use, std::size_t bytes) const noexcept override
    {
        const std::lock_guard<std::mutex> hold(asked_lock_);
        // Noted before the answer is given, so refused requests are on record too.
        asked_.emplace_back(use, bytes);
        return use != refused_;
    }
    // Hands out a copy made under the lock, which the caller can then read without holding it.
    [[nodiscard]] std::vector<std::pair<storage_use, std::size_t>> asked() const
    {
        const std::lock_guard<std::mutex> hold(asked_lock_);
        return asked_;
    }

private:
    std::optional<storage_use> refused_;
    // Mutable, like the record below, because admit is const.
    mutable std::mutex asked_lock_;  // guards asked_
    mutable std::vector<std::pair<storage_use, std::size_t>> asked_;
};

TEST_F(music_list_test, the_titles_storage_is_asked_for_after_the_entry_and_can_be_refused)
{
    const std::string records = "a.ogg,A\nb.ogg,\"Title, B\"\nc.ogg," + std::string(1000, 't') + "\n";
    const std::string plain = "hdr\n" + records;
    open_list(plain);
    const std::size_t size = reader_.entries[0].size;

    const recording_gate open;
    EXPECT_TRUE(read_music_list(reader_, list_, open));
    EXPECT_EQ(list_.size(), 3u);
    const auto asked = open.asked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], std::pair(storage_use::entry, size));
    EXPECT_EQ(asked[1].first, storage_use::titles);
    // The records are 8, 17 and 1007 bytes, 1032 together, so the request must lie between 1224
    // and 2568 bytes.
    EXPECT_GE(asked[1].second, records.size() + 3 * 64) << "the lines' bytes and each record's node at least";
    EXPECT_LE(asked[1].second, records.size() + 3 * 512) << "a bound, not a guess out of all proportion";

    const recording_gate refusing(storage_use::titles);
    // Both refusals below must leave this record alone, even though the second one to be asked
    // for, the titles, comes after the entry has been granted.
    music_list list{{"old", "unchanged"}};
    EXPECT_EQ(read_music_list(reader_, list, refusing).what, list_reading::status::no_memory);
    EXPECT_EQ(list, (music_list{{"old", "unchanged"}}));
    EXPECT_FALSE(reader_.failed) << "a refusal is no failure of the archive";

    const recording_gate no_entry(storage_use::entry);
    EXPECT_EQ(read_music_list(reader_, list, no_entry).what, list_reading::status::no_memory);
    EXPECT_EQ(no_entry.asked().size(), 1u) << "no titles without their entry";
    EXPECT_EQ(list, (music_list{{"old", "unchanged"}}));
}

TEST_F(music_list_test, a_header_alone_asks_for_no_titles_storage)
{
    open_list("hdr only, no line feed");
    const recording_gate open;
    EXPECT_TRUE(read_music_list(reader_, list_, open));
    const auto asked = open.asked();
    ASSERT_EQ(asked.size(), 2u);
    // The gate is still asked a second time, but for zero bytes: the header's own bytes are not
    // part of the sum.
    EXPECT_EQ(asked[1], std::pair(storage_use::titles, std::size_t{0}));
}

#ifndef _WIN32
// In the child: reads a list of a million records, whose titles take about three times its 50 MB, under an
// address-space limit that leaves room for the entry but not for the titles; 0 when the failed allocation
// came back as no_memory with the list as it was.
int read_under_a_limit(const std::string& path)
{
    archive_reader reader;
    if (!open_archive(reader, path)) {
        return 2;
    }
    // Read after the archive is open, so the memory taken by opening it is already in the figure
    // and does not eat into the allowance.
    std::FILE* const status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return 3;
    }
    unsigned long long mapped_kib = 0;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmSize: %llu kB", &mapped_kib) == 1) {
            break;
        }
    }
    std::fclose(status);
    // The allowance is 128 MiB above what is mapped now. The entry's 52 MB fit within it, while
    // the titles on top of the entry do not.
    const rlim_t limit = static_cast<rlim_t>(mapped_kib * 1024 + (std::uint64_t{128} << 20));
    const rlimit address{limit, limit};
    // Zero means that no VmSize line was found, and a limit worked out from it would be
    // meaningless. Each way to fail has its own exit code, from 2 to 6, so the test's output tells
    // which step went wrong.
    if (mapped_kib == 0 || setrlimit(RLIMIT_AS, &address) != 0) {
        return 4;
    }
    music_list list{{"old", "unchanged"}};
    if (read_music_list(reader, list).what != list_reading::status::no_memory) {
        return 5;
    }
    return list == music_list{{"old", "unchanged"}} ? 0 : 6;
}

TEST_F(music_list_test, a_failed_allocation_while_the_titles_are_kept_is_no_memory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes cannot run under an address-space limit";
#endif
    std::string plain = "filename,title\n";
    // A record takes 52 bytes with its line feed: 8 for the key, 1 for the comma, 42 for the title
    // and 1 for the end. A million of them make the entry about 52 MB.
    char record[64];
    for (int n = 0; n < 1000000; ++n) {
        std::snprintf(record, sizeof record, "k%07d,a title of some forty bytes or so: %07d\n", n, n);
        plain += record;
    }
    open_list(plain);
    // The limit applies to a whole process and so is set in a child, which it ends with. _Exit
    // runs no destructors or exit handlers, so the child's copy of the fixture takes no part in
    // the clean-up.
    EXPECT_EXIT(std::_Exit(read_under_a_limit(path_)), ::testing::ExitedWithCode(0), "");
}
#endif

TEST_F(music_list_test, a_failed_extraction_leaves_the_list_and_fails_the_reader)
{
    const std::string bytes = fixtures::make_archive_a("hdr\nx.ogg,X\n", header_scheme::twister);
    fixtures::write_file(path_, bytes);
    ASSERT_TRUE(open_archive(reader_, path_));
    // Cut by one byte only after opening, so the open succeeds and the loss first shows when the
    // entry is extracted.
    ASSERT_EQ(truncate(path_.c_str(), static_cast<off_t>(bytes.size() - 1)), 0);
    list_ = {{"old", "unchanged"}};
    const list_reading read = read_music_list(reader_, list_);
    EXPECT_EQ(read.what, list_reading::status::unreadable);
    EXPECT_EQ(read.error, 0) << "a short read names no reason";
    EXPECT_EQ(list_, (music_list{{"old", "unchanged"}}));

    // So the next archive does not open, as the run relies on.
    close_archive(reader_);
    const std::string other = folder_.file("th105b.dat");
    fixtures::write_file(other, fixtures::make_archive({{"a.ogg", "x"}}, header_scheme::twister));
    // This archive is sound; it is refused because the reader's failed state outlasts
    // close_archive. Opening another archive after a failure takes a new reader.
    EXPECT_FALSE(open_archive(reader_, other));
}

}  // namespace
}  // namespace kelvane
