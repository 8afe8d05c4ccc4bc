// End-to-end: the kelvane binary on damaged installs: archives that cannot open, tables that lie, files too large
// for the format, a folder name that is no UTF-8, a music list of noise and a track built to exhaust the stack.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/run_binary.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/music_list_writer.h"
#include "tools/fixtures/sample_game.h"
#include "tools/fixtures/scratch_folder.h"
#include "tools/fixtures/vorbis_encoder.h"

namespace kelvane {
namespace {

using test_support::run_kelvane;

bool exists(const std::string& path)
{
    return boost::filesystem::exists(boost::filesystem::symlink_status(boost::filesystem::path(path)));
}

std::string hex8(std::uint32_t value)
{
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(value));
    return digits;
}

// The index lines after the header, each without its CR LF.
std::vector<std::string> index_lines(const std::string& index)
{
    std::vector<std::string> lines;
    std::size_t start = index.find("\r\n");
    while (start != std::string::npos && start + 2 < index.size()) {
        const std::size_t end = index.find("\r\n", start + 2);
        lines.push_back(index.substr(start + 2, end - start - 2));
        start = end;
    }
    return lines;
}

// A table whose records claim what the row says; the body holds bytes enough for a few small entries.
std::string archive_with_records(const std::vector<fixtures::archive_record>& records, std::uint16_t count,
                                 header_scheme scheme)
{
    std::string table = fixtures::encode_table(records);
    const auto table_length = static_cast<std::uint32_t>(table.size());
    fixtures::scramble_table(table, scheme);
    return fixtures::assemble_archive(count, table_length, table, std::string(64, 'x'));
}

class bad_install_test : public ::testing::Test {
protected:
    void SetUp() override { fixtures::write_sample_game(folder_.path()); }

    std::string archive(char which) const { return folder_.file(which == 'a' ? "th105a.dat" : "th105b.dat"); }

    // An archive that fails to open ends the run with status 1, prints nothing and creates no output file.
    void expect_silent_failure(const std::string& row) const
    {
        const auto result = run_kelvane({folder_.path()});
        EXPECT_EQ(result.status, 1) << row;
        EXPECT_EQ(result.out, "") << row;
        EXPECT_EQ(result.err, "") << row;
        EXPECT_FALSE(exists(folder_.file("music.dat"))) << row;
        EXPECT_FALSE(exists(folder_.file("titles_th105.txt"))) << row;
    }

    fixtures::scratch_folder folder_;
};

TEST_F(bad_install_test, archives_that_fail_to_open)
{
    const std::uint32_t past_end = 1u << 20;
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"empty file", ""},
        {"5 bytes", "\x01\x00\x10\x00\x00"},
        {"every entry past the end",
         archive_with_records({{past_end, 1, "data/bgm/st00.ogg"}, {past_end + 8, 0, "data/bgm/st01.ogg"}}, 2,
                              header_scheme::twister)},
        {"65535 entries claimed in a tiny table",
         archive_with_records({{100, 1, "data/bgm/st00.ogg"}}, 65535, header_scheme::stepped_key)},
    };
    for (const char which : {'a', 'b'}) {
        const std::string original = fixtures::read_file(archive(which));
        for (const auto& row : rows) {
            fixtures::write_file(archive(which), row.bytes);
            expect_silent_failure(std::string(row.name) + " as archive " + which);
        }
        ASSERT_EQ(unlink(archive(which).c_str()), 0);
        ASSERT_EQ(mkdir(archive(which).c_str(), 0700), 0);
        expect_silent_failure(std::string("a directory as archive ") + which);
        ASSERT_EQ(rmdir(archive(which).c_str()), 0);
        fixtures::write_file(archive(which), original);
    }
}

// Lengths that a signed 32-bit measurement cannot hold: 2^31 would read as negative, 2^32 + 100 as 100, under
// which the valid table at the start of the file would pass. Sparse: no disk space is used.
TEST_F(bad_install_test, archives_of_2_gib_and_more_fail_whatever_they_begin_with)
{
    const std::string small_a = fixtures::make_archive_a("hdr\n", header_scheme::twister);
    const std::string small_b = fixtures::make_archive({{"t.ogg", "x"}}, header_scheme::stepped_key);
    ASSERT_LT(small_a.size(), 100u);
    ASSERT_LT(small_b.size(), 100u);
    for (const char which : {'a', 'b'}) {
        const std::string original = fixtures::read_file(archive(which));
        for (const std::uint64_t length : {std::uint64_t{1} << 31, (std::uint64_t{1} << 32) + 100}) {
            fixtures::write_file(archive(which), which == 'a' ? small_a : small_b);
            ASSERT_EQ(truncate(archive(which).c_str(), static_cast<off_t>(length)), 0);
            expect_silent_failure(std::string("archive ") + which + " of " + std::to_string(length) + " bytes");
        }
        fixtures::write_file(archive(which), original);
    }
}

TEST_F(bad_install_test, overlapping_entries_convert_or_fail_each_alone)
{
    const std::string track = fixtures::encode_tone(1, 8000, 4000);
    const std::vector<std::string> names{"data/bgm/x00.ogg", "data/bgm/x01.ogg", "data/bgm/x02.ogg"};
    // Every record has the same length, so the table's length is known before the offsets are.
    const auto data_at = static_cast<std::uint32_t>(6 + fixtures::encode_table({{0, 0, names[0]}}).size() * 3);
    const auto size = static_cast<std::uint32_t>(track.size());
    // x01 shares x00's bytes exactly; x02 starts one byte later, inside them, with a key of its own.
    std::string table = fixtures::encode_table(
        {{data_at, size, names[0]}, {data_at, size, names[1]}, {data_at + 1, size - 1, names[2]}});
    fixtures::scramble_table(table, header_scheme::stepped_key);
    fixtures::write_file(archive('b'), fixtures::assemble_archive(3, data_at - 6, table,
                                                                  fixtures::scramble_entry(track, data_at)));
    const auto result = run_kelvane({folder_.path()});
    ASSERT_EQ(result.status, 0);
    const std::uint64_t pcm = fixtures::read_file(folder_.file("music.dat")).size();
    ASSERT_GT(pcm, 0u);
    ASSERT_EQ(pcm % 2, 0u);
    const std::string loop = hex8(static_cast<std::uint32_t>(pcm / 2));
    const std::vector<std::string> expected{"00000000,00000000," + loop + ",x00",
                                            loop + ",00000000," + loop + ",x01"};
    EXPECT_EQ(index_lines(fixtures::read_file(folder_.file("titles_th105.txt"))), expected);
}

TEST_F(bad_install_test, a_folder_name_that_is_no_utf_8)
{
    const std::string folder = folder_.file("\xff\xfe game \x82");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    fixtures::write_sample_game(folder);
    const auto result = run_kelvane({folder});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(index_lines(fixtures::read_file(folder + "/titles_th105.txt")).size(),
              fixtures::sample_tracks().size());
}

TEST_F(bad_install_test, a_music_list_of_random_bytes_leaves_every_track_titled_by_its_key)
{
    std::mt19937 generator(6);
    std::string noise(1u << 20, '\0');
    for (char& byte : noise) {
        byte = static_cast<char>(generator() & 0xFFu);
    }
    fixtures::write_file(archive('a'),
                         fixtures::make_archive({fixtures::music_list_entry(noise, header_scheme::twister)},
                                                header_scheme::twister));
    const auto result = run_kelvane({folder_.path()});
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> lines = index_lines(fixtures::read_file(folder_.file("titles_th105.txt")));
    ASSERT_EQ(lines.size(), fixtures::sample_tracks().size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(27), fixtures::sample_tracks()[i].key);
    }
}

// libvorbis sets up a codebook's decode table on the stack, about 12 bytes per codeword: the largest book a setup
// header can state, 2^24 - 1 codewords, needs some 200 MiB; already 2^20 overran the 8 MiB main stack and killed
// the run.
TEST_F(bad_install_test, a_codebook_too_large_for_the_main_stack_fails_its_track_alone)
{
    fixtures::write_file(archive('b'),
                         fixtures::make_archive({{"data/bgm/huge.ogg", fixtures::encode_large_codebook_stream(
                                                                          (1u << 24) - 1, 8000)},
                                                 {"data/bgm/tone.ogg", fixtures::encode_tone(1, 8000, 2000)}},
                                                header_scheme::twister));
    const auto result = run_kelvane({folder_.path()});
    ASSERT_EQ(result.status, 0);
    const std::vector<std::string> lines = index_lines(fixtures::read_file(folder_.file("titles_th105.txt")));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "00000000,00000000,00000fa0,tone");
}

}  // namespace
}  // namespace kelvane
