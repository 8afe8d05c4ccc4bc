// End-to-end: the whole job on folders built here; music.dat and titles_th105.txt compared byte for byte.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/reference_decode.h"
#include "tests/support/run_binary.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/music_list_writer.h"
#include "tools/fixtures/riff_writer.h"
#include "tools/fixtures/sample_game.h"
#include "tools/fixtures/scratch_folder.h"
#include "tools/fixtures/vorbis_encoder.h"

namespace kelvane {
namespace {

using fixtures::fixture_entry;
using test_support::reference_decode;
using test_support::run_kelvane;

// The first line each index is expected to open with, whether or not a track follows it. The title
// stays as raw byte escapes, so the comparison does not hang on the source file's encoding. A hex
// escape runs on for as long as hex digits follow: each one here is ended by another escape or by
// a character such as m, z or V, and an edit must keep it so.
const std::string header_line =
    "@th105\x5cmusic.dat,\x93\x8c\x95\xfb\x94\xea\x91z\x93V\x81@\x81` Scarlet Weather Rhapsody\r\n";

// Eight lower-case hex digits padded with zeros: 4000 gives 00000fa0. The buffer holds those eight
// and the terminator, so a value has to stay below 2^32.
std::string hex8(std::uint64_t value)
{
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08llx", static_cast<unsigned long long>(value));
    return digits;
}

// One track's line, with offset and both lengths in bytes of music.dat: index_line(4000, 0, 1554,
// "c") gives 00000fa0,00000000,00000612,c and CRLF.
std::string index_line(std::uint64_t offset, std::uint64_t intro, std::uint64_t loop, const std::string& title)
{
    return hex8(offset) + "," + hex8(intro) + "," + hex8(loop) + "," + title + "\r\n";
}

// Googletest builds a new fixture object for each test, so no test sees another's folder. Within
// one test the folder stays between runs, and with it the outputs of the run before.
class conversion_test : public ::testing::Test {
protected:
    void write_game(const std::string& list, const std::vector<fixture_entry>& archive_b)
    {
        fixtures::write_file(folder_.file("th105a.dat"),
                             fixtures::make_archive_a(list, header_scheme::stepped_key));
        // The two archives take different header schemes, so one run has to read both.
        fixtures::write_file(folder_.file("th105b.dat"), fixtures::make_archive(archive_b, header_scheme::twister));
    }
    test_support::run_result run() { return run_kelvane({folder_.path()}); }
    std::string music() const { return fixtures::read_file(folder_.file("music.dat")); }
    std::string index() const { return fixtures::read_file(folder_.file("titles_th105.txt")); }

    fixtures::scratch_folder folder_;
};

TEST_F(conversion_test, sample_game_converts_every_track_exactly)
{
    fixtures::write_sample_game(folder_.path());
    const auto result = run();
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.out + result.err, "");

    std::string expected_index = header_line;
    std::string expected_music;
    // The reference encodes each tone anew, so serials and their order must match those the sample
    // game was written with, or the PCM would differ.
    int serial = 1;
    for (const auto& track : fixtures::sample_tracks()) {
        const std::string pcm = reference_decode(fixtures::encode_tone(track.channels, track.rate, track.frames, serial++));
        // Two bytes a sample. This checks the reference itself, so that a short decode cannot pass
        // as the expected music.
        ASSERT_EQ(pcm.size(), static_cast<std::size_t>(track.channels * track.frames * 2)) << track.key;
        // A cue counts frames and the index counts bytes: four a frame for 16-bit stereo, so a cue
        // at 1000 gives an intro of 4000. Without a cue the intro is 0 and the loop is the whole
        // track.
        const std::uint64_t intro = track.cue ? *track.cue * 4u : 0u;
        const std::uint64_t loop = track.cue ? track.loop_length * 4u : pcm.size();
        // The line comes before the append, while the size of the music so far is still this
        // track's offset.
        expected_index += index_line(expected_music.size(), intro, loop, track.title.value_or(track.key));
        expected_music += pcm;
    }
    EXPECT_EQ(index(), expected_index);
    // A plain truth check keeps a mismatch from printing the whole PCM as text.
    EXPECT_TRUE(music() == expected_music) << "music.dat differs from the reference decode";
}

TEST_F(conversion_test, failed_and_empty_tracks_take_no_place)
{
    const std::string a = fixtures::encode_tone(2, 44100, 1000, 1);
    const std::string c = fixtures::encode_tone(1, 22050, 777, 3);
    const std::string e = fixtures::encode_tone(2, 44100, 500, 5);
    // The entries stand out of order, while the index is expected in order of name. The list names
    // no track, so each title falls back to its key. The unreadable c.sfl leaves c with no intro
    // and a full loop, and x.sfl, which has no track, adds no line.
    write_game("hdr\n", {{"e.ogg", e},
                         {"a.ogg", a},
                         {"b.ogg", fixtures::not_ogg_bytes()},
                         {"c.ogg", c},
                         {"d.ogg", fixtures::encode_tone(2, 44100, 0, 4)},
                         {"c.sfl", "not riff"},
                         {"x.sfl", fixtures::make_loop_entry(1, 2)}});
    const auto result = run();
    EXPECT_EQ(result.status, 0) << "a track that fails to decode fails only itself";
    // Stereo a takes 1000 * 4 = 4000 bytes and mono c 777 * 2 = 1554, so d starts at 5554. It has
    // no frames but keeps its line, and e starts at the same offset. The failed b leaves neither
    // line nor bytes.
    EXPECT_EQ(index(), header_line + index_line(0, 0, 4000, "a") + index_line(4000, 0, 1554, "c") +
                           index_line(5554, 0, 0, "d") + index_line(5554, 0, 2000, "e"));
    EXPECT_EQ(music().size(), 7554u);
}

TEST_F(conversion_test, every_track_failing_leaves_the_header_only)
{
    fixtures::write_file(folder_.file("music.dat"), "old pcm bytes");
    // Longer than the header, so that an index overwritten without being cut would show its old
    // tail.
    fixtures::write_file(folder_.file("titles_th105.txt"), std::string(1000, 'o'));
    write_game("hdr\n", {{"a.ogg", fixtures::not_ogg_bytes()}, {"b.ogg", ""}});
    const auto result = run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(index(), header_line) << "an existing index is truncated";
    EXPECT_EQ(music(), "") << "an existing music.dat is truncated";
}

TEST_F(conversion_test, titles_are_written_as_their_bytes)
{
    const std::string tone = fixtures::encode_tone(1, 8000, 10, 1);
    // Lines end in CRLF, so each title keeps a 0D; "\0n" is the list's escape for a line feed.
    const std::string list = std::string("hdr\r\n") + "with_comma.ogg,\"A, B\"\r\n" + "cr.ogg,Ends\r\n" +
                             "lf.ogg,\"one" + std::string(1, '\0') + "ntwo\"\r\n" + "empty.ogg,\r\n";
    write_game(list, {{"bgm/with_comma.ogg", tone},
                      {"bgm/cr.ogg", tone},
                      {"bgm/lf.ogg", tone},
                      {"bgm/untitled.ogg", tone},
                      {"bgm/empty.ogg", tone}});
    ASSERT_EQ(run().status, 0);
    // Ordered by key, not by title or list, each track being 10 mono frames of 2 bytes. The keys
    // match without the bgm/ folder. The title of empty is a lone CR, which is not empty and so is
    // not replaced by the key, as it is for untitled. The line feed inside lf comes out as CRLF.
    EXPECT_EQ(index(), header_line + index_line(0, 0, 20, "Ends\r") + index_line(20, 0, 20, "\r") +
                           index_line(40, 0, 20, "one\r\ntwo\r") + index_line(60, 0, 20, "untitled") +
                           index_line(80, 0, 20, "A, B\r"));
}

TEST_F(conversion_test, outputs_that_cannot_be_created)
{
    write_game("hdr\n", {{"a.ogg", fixtures::encode_tone(1, 8000, 10, 1)}});
    // A directory under the output's name makes the open for writing fail.
    boost::filesystem::create_directory(folder_.file("music.dat"));
    fixtures::write_file(folder_.file("titles_th105.txt"), "old index");
    auto result = run();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(index(), "old index") << "the index is not touched when music.dat cannot be opened";

    boost::filesystem::remove(folder_.file("music.dat"));
    boost::filesystem::remove(folder_.file("titles_th105.txt"));
    boost::filesystem::create_directory(folder_.file("titles_th105.txt"));
    // This time music.dat can be opened, so its old bytes survive only if nothing is emptied
    // before both outputs are open.
    fixtures::write_file(folder_.file("music.dat"), "old pcm");
    result = run();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(music(), "old pcm") << "music.dat is not emptied when the index cannot be opened";
}

TEST_F(conversion_test, failed_writes_end_the_run_with_status_1)
{
    const std::string a = fixtures::encode_tone(2, 8000, 100, 1);
    const std::string b = fixtures::encode_tone(2, 8000, 50, 2);
    write_game("hdr\n", {{"a.ogg", a}, {"b.ogg", b}});

    // /dev/full opens like a file but fails each write for want of space, so the failure comes
    // after the outputs are open.
    ASSERT_EQ(symlink("/dev/full", folder_.file("music.dat").c_str()), 0);
    auto result = run();
    EXPECT_EQ(result.status, 1) << "a failed PCM write is no success";
    EXPECT_EQ(index(), header_line) << "no track after the failed write gets a line";

    boost::filesystem::remove(folder_.file("music.dat"));
    // The first run left an index here, and symlink fails on a name that exists.
    boost::filesystem::remove(folder_.file("titles_th105.txt"));
    ASSERT_EQ(symlink("/dev/full", folder_.file("titles_th105.txt").c_str()), 0);
    result = run();
    EXPECT_EQ(result.status, 1) << "a failed index write is no success";
    EXPECT_EQ(music(), "") << "a track without its line is not part of music.dat";
}

// A device as an output has no length to cut: the run is as good as the writes it took.
TEST_F(conversion_test, devices_as_outputs_end_as_their_writes_do)
{
    const std::string a = fixtures::encode_tone(2, 8000, 100, 1);
    const std::string b = fixtures::encode_tone(2, 8000, 50, 2);
    const std::string good_index = header_line + index_line(0, 0, 400, "a") + index_line(400, 0, 200, "b");
    // The two /dev/full rows differ in whether PCM is written: a track without frames writes none,
    // so the full device never gets to fail the run.
    const struct {
        const char* name;
        std::vector<fixture_entry> tracks;
        const char* music_device;  // or nullptr: a file
        const char* index_device;
        int status;
        std::string index;  // expected, when the index is a file
        std::string music;
    } rows[] = {
        {"/dev/null as music.dat", {{"a.ogg", a}, {"b.ogg", b}}, "/dev/null", nullptr, 0, good_index, ""},
        {"/dev/null as the index", {{"a.ogg", a}, {"b.ogg", b}}, nullptr, "/dev/null", 0, "",
         reference_decode(a) + reference_decode(b)},
        {"both /dev/null", {{"a.ogg", a}, {"b.ogg", b}}, "/dev/null", "/dev/null", 0, "", ""},
        {"/dev/full as music.dat, no PCM byte written",
         {{"a.ogg", fixtures::encode_tone(2, 8000, 0, 1)}, {"b.ogg", fixtures::not_ogg_bytes()}}, "/dev/full",
         nullptr, 0, header_line + index_line(0, 0, 0, "a"), ""},
        {"/dev/full as music.dat, PCM written", {{"a.ogg", a}}, "/dev/full", nullptr, 1, header_line, ""},
    };
    for (const auto& row : rows) {
        // Clears the files or links of the row before; removing a link leaves its device alone,
        // and a missing name, as in the first row, is no error.
        boost::filesystem::remove(folder_.file("music.dat"));
        boost::filesystem::remove(folder_.file("titles_th105.txt"));
        write_game("hdr\n", row.tracks);
        if (row.music_device != nullptr) {
            ASSERT_EQ(symlink(row.music_device, folder_.file("music.dat").c_str()), 0);
        }
        if (row.index_device != nullptr) {
            ASSERT_EQ(symlink(row.index_device, folder_.file("titles_th105.txt").c_str()), 0);
        }
        const auto result = run();
        EXPECT_EQ(result.status, row.status) << row.name;
        EXPECT_EQ(result.out + result.err, "") << row.name;
        if (row.index_device == nullptr) {
            EXPECT_EQ(index(), row.index) << row.name;
        }
        // A device is not read back: /dev/null gives nothing to compare, and /dev/full gives zero
        // bytes without end.
        if (row.music_device == nullptr) {
            EXPECT_TRUE(music() == row.music) << row.name;
        }
    }
}

}  // namespace
}  // namespace kelvane
