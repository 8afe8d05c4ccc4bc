// End-to-end: a run that cannot have both outputs, or finds its folder taken by another run, leaves the pair
// that an earlier run wrote as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/run_binary.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/music_list_writer.h"
#include "tools/fixtures/scratch_folder.h"
#include "tools/fixtures/vorbis_encoder.h"

namespace kelvane {
namespace {

using test_support::child_ending;

// Both output files as a run left them.
struct output_pair {
    std::string music;
    std::string index;
    bool operator==(const output_pair&) const = default;
};

output_pair read_pair(const fixtures::scratch_folder& folder)
{
    return {fixtures::read_file(folder.file("music.dat")), fixtures::read_file(folder.file("titles_th105.txt"))};
}

// A game of two tracks; serial tells one game's tones from another's.
void write_game(const fixtures::scratch_folder& folder, int serial)
{
    fixtures::write_file(folder.file("th105a.dat"),
                         fixtures::make_archive_a("hdr\na.ogg,A" + std::to_string(serial) + "\n",
                                                  header_scheme::stepped_key));
    fixtures::write_file(folder.file("th105b.dat"),
                         fixtures::make_archive({{"a.ogg", fixtures::encode_tone(2, 8000, 700, serial)},
                                                 {"b.ogg", fixtures::encode_tone(1, 8000, 300 + serial, serial + 1)}},
                                                header_scheme::twister));
}

// What the binary writes for the game of serial, made in a folder of its own.
output_pair pair_of_game(int serial)
{
    const fixtures::scratch_folder folder;
    write_game(folder, serial);
    EXPECT_EQ(test_support::run_kelvane({folder.path()}).status, 0);
    return read_pair(folder);
}

// How a run of the binary is held back: as a user that the files' modes bind (root is bound by none), with few
// file descriptors.
struct child_limits {
    bool unprivileged = false;
    rlim_t descriptors = RLIM_INFINITY;
};

// Runs the binary on folder under limits, its standard streams on /dev/null.
child_ending run_limited(const std::string& folder, const child_limits& limits)
{
    std::string program = test_support::kelvane_binary();
    std::string argument = folder;
    std::string locale = "LC_ALL=C.UTF-8";
    char* const argv[] = {program.data(), argument.data(), nullptr};
    char* const envp[] = {locale.data(), nullptr};
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || close(null) != 0) {
            _exit(127);
        }
        // nobody, where the tests run as root.
        constexpr uid_t nobody = 65534;
        if (limits.unprivileged && geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) {
            _exit(127);
        }
        const rlimit descriptors{limits.descriptors, limits.descriptors};
        if (limits.descriptors != RLIM_INFINITY && setrlimit(RLIMIT_NOFILE, &descriptors) != 0) {
            _exit(127);
        }
        execve(argv[0], argv, envp);
        _exit(127);
    }
    return test_support::wait_for_child(child);
}

// An earlier run left a whole pair; the game has changed since, and a run that cannot open one of the files
// (made read-only, for a user whom its mode binds) must leave that pair as it was, whichever file it is.
TEST(outputs_e2e_test, a_file_that_cannot_be_opened_leaves_the_earlier_pair_as_it_was)
{
    const output_pair later = pair_of_game(5);
    for (const char* read_only : {"titles_th105.txt", "music.dat"}) {
        const fixtures::scratch_folder folder;
        write_game(folder, 1);
        ASSERT_EQ(test_support::run_kelvane({folder.path()}).status, 0);
        const output_pair earlier = read_pair(folder);
        write_game(folder, 5);
        ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
        for (const char* name : {"music.dat", "titles_th105.txt"}) {
            ASSERT_EQ(chmod(folder.file(name).c_str(), std::string(name) == read_only ? 0444 : 0666), 0);
        }
        const child_ending ended = run_limited(folder.path(), {.unprivileged = true});
        EXPECT_TRUE(ended.exited) << read_only;
        EXPECT_EQ(ended.status, 1) << read_only;
        EXPECT_TRUE(read_pair(folder) == earlier) << read_only << " read-only: the earlier pair changed";

        ASSERT_EQ(chmod(folder.file(read_only).c_str(), 0666), 0);
        EXPECT_EQ(run_limited(folder.path(), {.unprivileged = true}).status, 0) << read_only;
        EXPECT_TRUE(read_pair(folder) == later) << read_only << " writable again: the new pair is whole";
    }
}

// From too few file descriptors to load the program up to enough for both files, every run leaves either the earlier
// pair (status 1) or the new one whole (status 0): never one file of each, nor an emptied one.
TEST(outputs_e2e_test, with_no_descriptor_left_for_a_file_the_earlier_pair_stays)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes take descriptors of their own";
#endif
    const output_pair later = pair_of_game(5);
    const fixtures::scratch_folder folder;
    write_game(folder, 1);
    ASSERT_EQ(test_support::run_kelvane({folder.path()}).status, 0);
    const output_pair earlier = read_pair(folder);
    write_game(folder, 5);
    int refused = 0;
    for (rlim_t descriptors = 3; descriptors < 64; ++descriptors) {
        const child_ending ended = run_limited(folder.path(), {.descriptors = descriptors});
        ASSERT_TRUE(ended.exited) << descriptors << " descriptors";
        if (ended.status == 0) {
            EXPECT_TRUE(read_pair(folder) == later) << descriptors << " descriptors";
            break;
        }
        // 127: too few for the program to be loaded at all.
        EXPECT_TRUE(ended.status == 1 || ended.status == 127) << descriptors << " descriptors: " << ended.status;
        ASSERT_TRUE(read_pair(folder) == earlier) << descriptors << " descriptors: the earlier pair changed";
        refused += ended.status == 1 ? 1 : 0;
    }
    EXPECT_GT(refused, 0) << "no limit was tight enough to refuse a file";
    EXPECT_TRUE(read_pair(folder) == later) << "no limit was loose enough for the run";
}

}  // namespace
}  // namespace kelvane
