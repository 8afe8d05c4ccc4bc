// End-to-end: streams laid out as encoders rarely lay them (a first packet split across pages, a start trim, one
// packet per page, full pages) and streams followed by megabytes of junk give, split into pieces at any worker
// count, the files of one worker's whole decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver/run.h"
#include "tests/support/child_process.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/music_list_writer.h"
#include "tools/fixtures/ogg_pagination.h"
#include "tools/fixtures/scratch_folder.h"
#include "tools/fixtures/vorbis_encoder.h"

namespace kelvane {
namespace {

struct run_outcome {
    int status = -1;
    std::string music;
    std::string index;
    bool operator==(const run_outcome&) const = default;
};

// The whole run in a child process of its own, so that the settings touch only it; the output files are
// taken away afterwards.
run_outcome run_with(const std::string& folder, const char* jobs, const char* piece_frames)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0) {
            _exit(99);
        }
        setenv("KELVANE_JOBS", jobs, 1);
        if (piece_frames != nullptr) {
            setenv("KELVANE_SEGMENT_FRAMES", piece_frames, 1);
        } else {
            unsetenv("KELVANE_SEGMENT_FRAMES");
        }
        const char* argv[] = {"kelvane", folder.c_str(), nullptr};
        _exit(run(2, argv));
    }
    run_outcome outcome;
    const test_support::child_ending ended = test_support::wait_for_child(child);
    if (!ended.exited && ended.signal == 0) {
        ADD_FAILURE() << "the child process could not be run";
        return outcome;
    }
    outcome.status = ended.status;
    outcome.music = fixtures::read_file(folder + "/music.dat");
    outcome.index = fixtures::read_file(folder + "/titles_th105.txt");
    std::remove((folder + "/music.dat").c_str());
    std::remove((folder + "/titles_th105.txt").c_str());
    return outcome;
}

std::string track_name(int n)
{
    return "data/bgm/t" + std::to_string(n) + ".ogg";
}

// A game folder of the tracks, each titled.
void write_game(const fixtures::scratch_folder& folder, const std::vector<std::string>& tracks)
{
    std::string list = "filename,title\n";
    std::vector<fixtures::fixture_entry> entries;
    for (std::size_t n = 0; n < tracks.size(); ++n) {
        const std::string name = track_name(static_cast<int>(n));
        list += name + ",T" + std::to_string(n) + "\n";
        entries.push_back({name, tracks[n]});
    }
    fixtures::write_file(folder.file("th105a.dat"), fixtures::make_archive_a(list, header_scheme::twister));
    fixtures::write_file(folder.file("th105b.dat"), fixtures::make_archive(entries, header_scheme::stepped_key));
}

// Stereo tracks of 320,000 frames on full pages, so that the first granule position lies past 200,000 frames;
// the encoder's two short first packets left out, so that the first is longer than 255 bytes and can be split.
// A seek that lands a block off shows only in the files when the joints' checks compare zeros with zeros: exact
// silence lies where the joints of the pieces before the second granule position lie (after the first piece,
// around every multiple of 32,768 frames) and where the pieces after it begin.
std::vector<std::string> paged_tracks()
{
    constexpr std::int64_t frames = 320000;
    std::vector<fixtures::frame_span> silence = {{4000, 14000}, {170000, 120000}};
    for (std::int64_t joint = 32768; joint < frames; joint += 32768) {
        silence.push_back({joint - 1000, 13000});
    }
    const std::string encoded = fixtures::encode_noise_with_silence(2, 44100, frames, silence, 3);
    const fixtures::page_layout layouts[] = {
        {2, 255, 0, 0, -1},     // the first audio page holds only the first 255 bytes of the first packet
        {2, 255, 0, 1000, -1},  // the same with a start trim
        {2, 255, 1, 0, 300},    // one packet per page, the end trimmed
        {2, 0, 0, 1000, 0},     // full pages, the start trimmed, the first packet whole
    };
    std::vector<std::string> tracks;
    for (const fixtures::page_layout& layout : layouts) {
        tracks.push_back(fixtures::repaginate(encoded, layout).value());
    }
    return tracks;
}

TEST(stream_layout_e2e_test, paged_streams_split_at_any_size_and_worker_count_give_the_whole_decodes_files)
{
    const fixtures::scratch_folder folder;
    write_game(folder, paged_tracks());
    const run_outcome whole = run_with(folder.path(), "1", "1000000");
    ASSERT_EQ(whole.status, 0);
    ASSERT_EQ(std::count(whole.index.begin(), whole.index.end(), '\n'), 5) << "the header and every track";
    for (const char* piece_frames : {"1000", "4096", "8192", "32768", "65536"}) {
        for (const char* jobs : {"1", "2", "3", "8"}) {
            EXPECT_TRUE(run_with(folder.path(), jobs, piece_frames) == whole)
                << "KELVANE_JOBS=" << jobs << " KELVANE_SEGMENT_FRAMES=" << piece_frames;
        }
    }
}

// A track followed by megabytes of zero bytes in its entry, between two plain ones: the files are those of the
// game without the junk, whole and split into pieces (the library is given the stream up to its last page, and
// the scan finds that part clean).
TEST(stream_layout_e2e_test, trailing_zeros_give_the_files_of_the_track_without_them)
{
    const std::string first = fixtures::encode_tone(2, 44100, 13230, 1);
    const std::string junked = fixtures::encode_tone(2, 44100, 30000, 2);
    const std::string last = fixtures::encode_tone(1, 22050, 9000, 3);
    const fixtures::scratch_folder plain_folder;
    write_game(plain_folder, {first, junked, last});
    const run_outcome plain = run_with(plain_folder.path(), "1", nullptr);
    ASSERT_EQ(plain.status, 0);
    for (const std::size_t junk_mib : {16, 64, 256}) {
        const fixtures::scratch_folder folder;
        write_game(folder, {first, junked + std::string(junk_mib << 20, '\0'), last});
        EXPECT_TRUE(run_with(folder.path(), "1", nullptr) == plain) << junk_mib << " MiB";
        EXPECT_TRUE(run_with(folder.path(), "3", "4096") == plain) << junk_mib << " MiB, split";
    }
}

}  // namespace
}  // namespace kelvane
