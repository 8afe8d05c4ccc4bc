// End-to-end: the kelvane binary under the system's resource limits, set in its own process before it starts.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/reference_decode.h"
#include "tests/support/run_binary.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/music_list_writer.h"
#include "tools/fixtures/scratch_folder.h"
#include "tools/fixtures/vorbis_encoder.h"

namespace kelvane {
namespace {

const std::string header_line =
    "@th105\x5cmusic.dat,\x93\x8c\x95\xfb\x94\xea\x91z\x93V\x81@\x81` Scarlet Weather Rhapsody\r\n";

std::string index_line(std::uint64_t offset, std::uint64_t length, const std::string& title)
{
    char line[64];
    std::snprintf(line, sizeof line, "%08llx,%08x,%08llx,", static_cast<unsigned long long>(offset), 0u,
                  static_cast<unsigned long long>(length));
    return line + title + "\r\n";
}

// How the child ended: its exit status, or the signal that ended it.
using ending = test_support::child_ending;

// Runs kelvane on folder with one resource limit set (RLIMIT_FSIZE: with SIGXFSZ at its default disposition,
// which ends a process that writes past the limit unless the process itself changes it), and jobs as
// KELVANE_JOBS when it is not empty, and piece_frames as KELVANE_SEGMENT_FRAMES when it is not empty. Its output
// streams go to /dev/null.
ending run_with_limit(const std::string& folder, int resource, rlim_t bytes, const std::string& jobs = "",
                      const std::string& piece_frames = "")
{
    std::string program = test_support::kelvane_binary();
    std::string argument = folder;
    std::string locale = "LC_ALL=C.UTF-8";
    std::string workers = "KELVANE_JOBS=" + jobs;
    std::string pieces = "KELVANE_SEGMENT_FRAMES=" + piece_frames;
    char* const argv[] = {program.data(), argument.data(), nullptr};
    std::vector<char*> envp = {locale.data()};
    if (!jobs.empty()) {
        envp.push_back(workers.data());
    }
    if (!piece_frames.empty()) {
        envp.push_back(pieces.data());
    }
    envp.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        return {};
    }
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGXFSZ);
        const rlimit limit{bytes, bytes};
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
            std::signal(SIGXFSZ, SIG_DFL) == SIG_ERR || sigprocmask(SIG_UNBLOCK, &signals, nullptr) != 0 ||
            setrlimit(resource, &limit) != 0) {
            _exit(127);
        }
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    return test_support::wait_for_child(child);
}

// Three tracks of 4000, 4000 and 2000 bytes of PCM under limits that cut the second track, end right after it,
// and leave no room for the first: the write past the limit fails like any failed write, the tracks before it
// keep their lines and their PCM, and the run ends with status 1 instead of SIGXFSZ.
TEST(limits_e2e_test, a_file_size_limit_fails_the_write_without_a_signal)
{
    const fixtures::scratch_folder folder;
    const std::string a = fixtures::encode_tone(2, 8000, 1000, 1);
    const std::string b = fixtures::encode_tone(2, 8000, 1000, 2);
    const std::string c = fixtures::encode_tone(1, 8000, 1000, 3);
    fixtures::write_file(folder.file("th105a.dat"), fixtures::make_archive_a("hdr\n", header_scheme::stepped_key));
    fixtures::write_file(folder.file("th105b.dat"),
                         fixtures::make_archive({{"a.ogg", a}, {"b.ogg", b}, {"c.ogg", c}}, header_scheme::twister));
    const std::string pcm = test_support::reference_decode(a) + test_support::reference_decode(b) +
                            test_support::reference_decode(c);
    ASSERT_EQ(pcm.size(), 10000u);

    const struct {
        const char* name;
        rlim_t limit;
        std::string index;
        std::size_t music_bytes;  // the PCM of the tracks the index holds, and nothing of the failed one
    } rows[] = {
        {"inside the second track", 6000, header_line + index_line(0, 4000, "a"), 4000},
        {"right after the second track", 8000,
         header_line + index_line(0, 4000, "a") + index_line(4000, 4000, "b"), 8000},
        {"inside the first track", 100, header_line, 0},
    };
    for (const auto& row : rows) {
        const ending end = run_with_limit(folder.path(), RLIMIT_FSIZE, row.limit);
        EXPECT_EQ(end.signal, 0) << row.name << ": ended by a signal";
        EXPECT_TRUE(end.exited) << row.name;
        EXPECT_EQ(end.status, 1) << row.name << ": a failed PCM write is no success";
        EXPECT_EQ(fixtures::read_file(folder.file("titles_th105.txt")), row.index) << row.name;
        EXPECT_TRUE(fixtures::read_file(folder.file("music.dat")) == pcm.substr(0, row.music_bytes))
            << row.name << ": music.dat holds the indexed tracks' PCM";
    }

    const ending roomy = run_with_limit(folder.path(), RLIMIT_FSIZE, 10000);
    EXPECT_EQ(roomy.status, 0) << "a limit that every byte fits under changes nothing";
    EXPECT_EQ(fixtures::read_file(folder.file("titles_th105.txt")),
              header_line + index_line(0, 4000, "a") + index_line(4000, 4000, "b") + index_line(8000, 2000, "c"));
}


// A main thread's stack of 64 KiB (`ulimit -s 64`): the coordinator keeps no large buffer on its stack, so tracks
// moved down past a failed one and joints compared between pieces convert as under any stack, whole and split, at
// one worker and at several.
TEST(limits_e2e_test, a_main_stack_of_64_kib_converts)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes cannot start under such limits";
#endif
    const fixtures::scratch_folder folder;
    const std::string damaged = fixtures::drop_middle_page(fixtures::encode_tone(2, 44100, 40000, 1));
    const std::string b = fixtures::encode_tone(2, 44100, 60000, 2);
    const std::string c = fixtures::encode_tone(1, 22050, 30000, 3);
    fixtures::write_file(folder.file("th105a.dat"), fixtures::make_archive_a("hdr\n", header_scheme::stepped_key));
    fixtures::write_file(folder.file("th105b.dat"),
                         fixtures::make_archive({{"a.ogg", damaged}, {"b.ogg", b}, {"c.ogg", c}},
                                                header_scheme::twister));
    const std::string pcm_b = test_support::reference_decode(b);
    const std::string pcm_c = test_support::reference_decode(c);
    const std::string index =
        header_line + index_line(0, pcm_b.size(), "b") + index_line(pcm_b.size(), pcm_c.size(), "c");
    for (const std::string piece_frames : {"", "7000"}) {
        for (const std::string jobs : {"1", "4"}) {
            const ending end = run_with_limit(folder.path(), RLIMIT_STACK, rlim_t{64} << 10, jobs, piece_frames);
            EXPECT_EQ(end.signal, 0) << "KELVANE_JOBS=" << jobs << " KELVANE_SEGMENT_FRAMES=" << piece_frames;
            EXPECT_EQ(end.status, 0) << "KELVANE_JOBS=" << jobs << " KELVANE_SEGMENT_FRAMES=" << piece_frames;
            EXPECT_TRUE(fixtures::read_file(folder.file("music.dat")) == pcm_b + pcm_c)
                << "KELVANE_JOBS=" << jobs << " KELVANE_SEGMENT_FRAMES=" << piece_frames;
            EXPECT_EQ(fixtures::read_file(folder.file("titles_th105.txt")), index)
                << "KELVANE_JOBS=" << jobs << " KELVANE_SEGMENT_FRAMES=" << piece_frames;
        }
    }
}

// Under an address-space limit, from the smallest in which one worker starts up to 2 GB: never a signal, and at
// every worker count the status and the files of one worker, on a game of tracks of several sizes, one of them
// split into pieces.
TEST(limits_e2e_test, an_address_space_limit_gives_the_files_of_one_worker_and_no_signal)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes cannot start under such limits";
#endif
    const fixtures::scratch_folder folder;
    std::vector<fixtures::fixture_entry> entries;
    std::string list = "filename,title\n";
    const std::int64_t lengths[] = {2000, 300000, 40000, 1500000, 9000, 120000};
    for (std::size_t n = 0; n < std::size(lengths); ++n) {
        const std::string name = "data/bgm/t" + std::to_string(n) + ".ogg";
        entries.push_back({name, fixtures::encode_tone(n % 2 == 0 ? 2 : 1, 44100, lengths[n], static_cast<int>(n) + 1)});
        list += name + ",T" + std::to_string(n) + "\n";
    }
    fixtures::write_file(folder.file("th105a.dat"), fixtures::make_archive_a(list, header_scheme::twister));
    fixtures::write_file(folder.file("th105b.dat"), fixtures::make_archive(entries, header_scheme::stepped_key));

    for (const rlim_t megabytes : {300, 400, 600, 1000, 2000}) {
        const rlim_t limit = megabytes << 20;
        const ending one = run_with_limit(folder.path(), RLIMIT_AS, limit, "1");
        EXPECT_EQ(one.signal, 0) << megabytes << " MB, one worker";
        const std::string music = fixtures::read_file(folder.file("music.dat"));
        const std::string index = fixtures::read_file(folder.file("titles_th105.txt"));
        for (const std::string jobs : {"2", ""}) {
            const ending many = run_with_limit(folder.path(), RLIMIT_AS, limit, jobs);
            EXPECT_EQ(many.signal, 0) << megabytes << " MB, KELVANE_JOBS=" << jobs;
            EXPECT_EQ(many.status, one.status) << megabytes << " MB, KELVANE_JOBS=" << jobs;
            EXPECT_TRUE(fixtures::read_file(folder.file("music.dat")) == music) << megabytes << " MB, " << jobs;
            EXPECT_EQ(fixtures::read_file(folder.file("titles_th105.txt")), index) << megabytes << " MB, " << jobs;
        }
        if (megabytes >= 600) {
            EXPECT_EQ(one.status, 0) << megabytes << " MB: room enough for every track";
        }
    }
}

// From 64 MB of address space up, a small game of normal tracks converts whole: a worker is charged what it
// really reserves (its stack), so the budget left beside the workers holds their entries and decoders. Every
// worker count gives the same files.
TEST(limits_e2e_test, from_64_mb_of_address_space_every_normal_track_converts)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes cannot start under such limits";
#endif
    const fixtures::scratch_folder folder;
    std::vector<fixtures::fixture_entry> entries;
    std::string list = "filename,title\n";
    std::string pcm;
    std::string index = header_line;
    const std::int64_t lengths[] = {44100, 200000, 9000};
    for (std::size_t n = 0; n < std::size(lengths); ++n) {
        const std::string name = "data/bgm/t" + std::to_string(n) + ".ogg";
        const std::string track = fixtures::encode_tone(n == 1 ? 1 : 2, 44100, lengths[n], static_cast<int>(n) + 1);
        entries.push_back({name, track});
        list += name + ",T" + std::to_string(n) + "\n";
        const std::string decoded = test_support::reference_decode(track);
        index += index_line(pcm.size(), decoded.size(), "T" + std::to_string(n));
        pcm += decoded;
    }
    fixtures::write_file(folder.file("th105a.dat"), fixtures::make_archive_a(list, header_scheme::twister));
    fixtures::write_file(folder.file("th105b.dat"), fixtures::make_archive(entries, header_scheme::stepped_key));

    // From 64 MB: each worker's 4 MiB stack is all that it reserves, and the machine's workers fit in half of it.
    for (const rlim_t megabytes : {64, 100, 200, 300, 320, 350}) {
        for (const std::string jobs : {"1", "2", ""}) {
            const ending end = run_with_limit(folder.path(), RLIMIT_AS, megabytes << 20, jobs);
            EXPECT_EQ(end.signal, 0) << megabytes << " MB, KELVANE_JOBS=" << jobs;
            EXPECT_EQ(end.status, 0) << megabytes << " MB, KELVANE_JOBS=" << jobs;
            EXPECT_TRUE(fixtures::read_file(folder.file("music.dat")) == pcm) << megabytes << " MB, " << jobs;
            EXPECT_EQ(fixtures::read_file(folder.file("titles_th105.txt")), index) << megabytes << " MB, " << jobs;
        }
    }
}

// A music list of 50 MiB under an address-space limit of 1 GB: never a failed allocation that ends the run before
// its tracks. Every track is converted; the titles are the list's where the reader could keep them (status 0),
// else the tracks' names with status 1; a list it reads as malformed gives the names with status 0.
TEST(limits_e2e_test, a_huge_music_list_under_an_address_space_limit_leaves_the_tracks_converted)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes cannot start under such limits";
#endif
    const fixtures::scratch_folder folder;
    const std::string a = fixtures::encode_tone(2, 8000, 1000, 1);
    const std::string b = fixtures::encode_tone(1, 8000, 1500, 2);
    fixtures::write_file(folder.file("th105b.dat"),
                         fixtures::make_archive({{"data/bgm/a.ogg", a}, {"data/bgm/b.ogg", b}},
                                                header_scheme::twister));
    const std::string pcm_a = test_support::reference_decode(a);
    const std::string pcm_b = test_support::reference_decode(b);
    const auto output = [&](const char* name) {
        const std::string path = folder.file(name);
        return access(path.c_str(), F_OK) == 0 ? fixtures::read_file(path) : std::string("(absent)");
    };
    const auto index_of = [&](const std::string& title_a, const std::string& title_b) {
        return header_line + index_line(0, pcm_a.size(), title_a) + index_line(pcm_a.size(), pcm_b.size(), title_b);
    };

    constexpr std::size_t list_bytes = std::size_t{50} << 20;
    std::string lines = "filename,title\n";
    lines.reserve(list_bytes + 64);
    char record[32];
    for (int n = 0; n < 2200000; ++n) {
        std::snprintf(record, sizeof record, "d/k%07d.ogg,T%07d\n", n, n);  // 24 bytes
        lines += record;
    }
    lines += "data/bgm/a.ogg,Title A\ndata/bgm/b.ogg,Title B\n";
    const struct {
        const char* name;
        std::string list;
        bool malformed;  // a list read to its end that the reader refuses: the names, status 0
    } rows[] = {
        {"a list of all commas (its header alone)", std::string(list_bytes, ','), false},
        {"a record of all commas after the tracks' records",
         "filename,title\ndata/bgm/a.ogg,Title A\n" + std::string(list_bytes, ',') + "\n", true},
        {"2.2 million short lines", lines, false},
    };
    for (const auto& row : rows) {
        fixtures::write_file(folder.file("th105a.dat"), fixtures::make_archive_a(row.list, header_scheme::stepped_key));
        std::remove(folder.file("music.dat").c_str());
        std::remove(folder.file("titles_th105.txt").c_str());
        const ending end = run_with_limit(folder.path(), RLIMIT_AS, rlim_t{1000} << 20);
        EXPECT_EQ(end.signal, 0) << row.name;
        EXPECT_TRUE(output("music.dat") == pcm_a + pcm_b) << row.name << ": every track converted";
        const std::string index = output("titles_th105.txt");
        if (row.malformed || row.list.find('\n') == std::string::npos) {
            EXPECT_EQ(end.status, 0) << row.name;
            EXPECT_EQ(index, index_of("a", "b")) << row.name;
        } else if (end.status == 0) {
            EXPECT_EQ(index, index_of("Title A", "Title B")) << row.name << ": the list's titles";
        } else {
            EXPECT_EQ(end.status, 1) << row.name;
            EXPECT_EQ(index, index_of("a", "b")) << row.name << ": no titles could be kept";
        }
    }
}

// A stream whose setup header holds two codebooks of 2^24 - 1 entries (a decoder of some 900 MiB) beside a normal
// track, under address-space limits around what one worker needs for it: the budget is what one worker would
// have, so at every worker count the decoder is admitted or refused alike, and the files and the status are one
// worker's.
TEST(limits_e2e_test, a_decoder_that_one_worker_could_run_is_run_at_every_worker_count)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes cannot start under such limits";
#endif
    const fixtures::scratch_folder folder;
    const std::vector<fixtures::fixture_entry> entries = {
        {"data/bgm/t0.ogg", fixtures::encode_large_codebook_stream((1u << 24) - 1, 8000, 2)},
        {"data/bgm/t1.ogg", fixtures::encode_tone(2, 44100, 30000, 2)},
    };
    fixtures::write_file(folder.file("th105a.dat"),
                         fixtures::make_archive_a("filename,title\ndata/bgm/t0.ogg,T0\ndata/bgm/t1.ogg,T1\n",
                                                  header_scheme::twister));
    fixtures::write_file(folder.file("th105b.dat"), fixtures::make_archive(entries, header_scheme::stepped_key));

    bool one_converted_it = false;
    for (const rlim_t megabytes : {1200, 1350, 1500}) {
        const rlim_t limit = megabytes << 20;
        const ending one = run_with_limit(folder.path(), RLIMIT_AS, limit, "1");
        EXPECT_EQ(one.signal, 0) << megabytes << " MB, one worker";
        const std::string music = fixtures::read_file(folder.file("music.dat"));
        const std::string index = fixtures::read_file(folder.file("titles_th105.txt"));
        one_converted_it = one_converted_it || one.status == 0;
        for (const std::string jobs : {"2", "8", ""}) {
            const ending many = run_with_limit(folder.path(), RLIMIT_AS, limit, jobs);
            EXPECT_EQ(many.signal, 0) << megabytes << " MB, KELVANE_JOBS=" << jobs;
            EXPECT_EQ(many.status, one.status) << megabytes << " MB, KELVANE_JOBS=" << jobs;
            EXPECT_TRUE(fixtures::read_file(folder.file("music.dat")) == music) << megabytes << " MB, " << jobs;
            EXPECT_EQ(fixtures::read_file(folder.file("titles_th105.txt")), index) << megabytes << " MB, " << jobs;
        }
    }
    EXPECT_TRUE(one_converted_it) << "some limit leaves one worker room for the decoder";
}

}  // namespace
}  // namespace kelvane
