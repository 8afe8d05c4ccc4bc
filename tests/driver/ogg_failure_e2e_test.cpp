// End-to-end: a libogg call that takes storage fails inside the page walks and the stream scan (a preloaded
// library fails the N-th call of the program's, as libogg fails when its storage cannot be had). At one worker and
// at eight, every such call in turn: the run ends, with status 1, and the index lists only tracks whose bytes in
// music.dat are their whole decode. The same for vorbisfile's own sync buffer, which it hands to the read callback,
// at one worker. (vorbisfile's own stream state is its own affair: an open whose stream state libogg gave up reads
// on without end.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/reference_decode.h"
#include "tests/support/run_binary.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/music_list_writer.h"
#include "tools/fixtures/scratch_folder.h"
#include "tools/fixtures/vorbis_encoder.h"

namespace kelvane {
namespace {

const std::vector<std::string> storage_calls = {"ogg_sync_buffer", "ogg_stream_init", "ogg_stream_pagein"};

struct failed_run {
    int status = -1;
    std::map<std::string, long> calls;  // the program's calls of each site in the run
};

failed_run run_failing(const fixtures::scratch_folder& folder, const std::string& jobs, const std::string& fail,
                       bool in_codec = false)
{
    const std::string counts = folder.file("ogg_calls.txt");
    std::remove(counts.c_str());
    std::vector<std::string> environment = {"LC_ALL=C.UTF-8", "KELVANE_JOBS=" + jobs,
                                            "LD_PRELOAD=" KELVANE_OGG_FAILURE_SHIM, "KELVANE_OGG_COUNT=" + counts,
                                            "KELVANE_SEGMENT_FRAMES=20000"};
    if (!fail.empty()) {
        environment.push_back("KELVANE_OGG_FAIL=" + fail);
    }
    if (in_codec) {
        environment.push_back("KELVANE_OGG_FAIL_IN=codec");
    }
    failed_run run;
    // A run that never ends is killed long after any run ends, and fails the test by its status.
    run.status = test_support::run_program(
                     {"timeout", "-s", "KILL", "300", test_support::kelvane_binary(), folder.path() + "/game"},
                     environment)
                     .status;
    std::istringstream lines(fixtures::read_file(counts));
    std::string name;
    long count = 0;
    while (lines >> name >> count) {
        run.calls[name] = count;
    }
    return run;
}

// The calls to fail of a site that a run makes count of: every one of the first ones, then some spread over the
// rest.
std::vector<long> calls_to_fail(long count)
{
    std::vector<long> chosen;
    constexpr long first = 24;
    constexpr long spread = 24;
    for (long n = 1; n <= count && n <= first; ++n) {
        chosen.push_back(n);
    }
    for (long k = 1; count > first && k <= spread; ++k) {
        chosen.push_back(first + (count - first) * k / spread);
    }
    return chosen;
}

// Every line of the index names a track whose whole decode lies in music.dat at the line's offset, and the lines
// follow each other without a gap.
void expect_whole_tracks(const fixtures::scratch_folder& folder, const std::map<std::string, std::string>& pcm,
                         const std::string& row)
{
    const std::string music = fixtures::read_file(folder.file("game/music.dat"));
    std::istringstream index(fixtures::read_file(folder.file("game/titles_th105.txt")));
    std::string line;
    std::getline(index, line);  // the header
    unsigned long long end = 0;
    while (std::getline(index, line)) {
        unsigned long long offset = 0;
        unsigned int loop = 0;
        unsigned long long length = 0;
        char title[64] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "%llx,%x,%llx,%63[^\r]", &offset, &loop, &length, title), 4) << row;
        const auto track = pcm.find(title);
        ASSERT_NE(track, pcm.end()) << row << ": " << line;
        EXPECT_EQ(offset, end) << row << ": " << title;
        EXPECT_TRUE(length == track->second.size() && offset <= music.size() &&
                    music.compare(offset, length, track->second) == 0)
            << row << ": " << title << " is not whole";
        end = offset + length;
    }
    EXPECT_EQ(music.size(), end) << row;
}

TEST(ogg_failure_e2e_test, a_failed_libogg_buffer_anywhere_ends_the_run_with_whole_tracks)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes must come first in the process: nothing can be preloaded before them";
#endif
    const fixtures::scratch_folder folder;
    std::vector<fixtures::fixture_entry> entries;
    std::map<std::string, std::string> pcm;
    std::string list = "filename,title\n";
    const std::int64_t lengths[] = {3000, 90000, 30000, 150000};
    for (std::size_t n = 0; n < std::size(lengths); ++n) {
        const std::string name = "data/bgm/t" + std::to_string(n) + ".ogg";
        const std::string title = "T" + std::to_string(n);
        std::string track = fixtures::encode_tone(n % 2 == 0 ? 2 : 1, 44100, lengths[n], static_cast<int>(n) + 1);
        pcm[title] = test_support::reference_decode(track);
        if (n == 2) {
            track += std::string(3000, 'x');  // bytes after the last page, which the stream's end leaves out
        }
        entries.push_back({name, track});
        list += name + "," + title + "\n";
    }
    const std::string game = folder.file("game");
    ASSERT_EQ(std::system(("mkdir -p '" + game + "'").c_str()), 0);
    fixtures::write_file(game + "/th105a.dat", fixtures::make_archive_a(list, header_scheme::twister));
    fixtures::write_file(game + "/th105b.dat", fixtures::make_archive(entries, header_scheme::stepped_key));

    const struct {
        std::string jobs;
        bool in_codec;
        std::vector<std::string> sites;
    } rows[] = {{"1", false, storage_calls}, {"8", false, storage_calls}, {"1", true, {"ogg_sync_buffer"}}};
    for (const auto& [jobs, in_codec, sites] : rows) {
        const failed_run clean = run_failing(folder, jobs, "", in_codec);
        ASSERT_EQ(clean.status, 0) << "KELVANE_JOBS=" << jobs << ": nothing failed";
        expect_whole_tracks(folder, pcm, "no failure");
        for (const std::string& site : sites) {
            const auto count = clean.calls.find(site);
            ASSERT_NE(count, clean.calls.end()) << site;
            EXPECT_GT(count->second, 0) << site << " is called";
            for (const long call : calls_to_fail(count->second)) {
                const std::string fail = site + ":" + std::to_string(call);
                const std::string row =
                    "KELVANE_JOBS=" + jobs + ", " + fail + (in_codec ? " (vorbisfile's call)" : "");
                const failed_run run = run_failing(folder, jobs, fail, in_codec);
                // With eight workers the calls come in another order each run, and a run may make fewer.
                if (run.calls.at(site) >= call) {
                    EXPECT_EQ(run.status, 1) << row;
                } else {
                    EXPECT_EQ(run.status, 0) << row;
                }
                expect_whole_tracks(folder, pcm, row);
            }
        }
    }
}

}  // namespace
}  // namespace kelvane
