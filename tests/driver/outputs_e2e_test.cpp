// End-to-end: a run that cannot have both outputs, or finds its folder taken by another run, leaves the pair
// that an earlier run wrote as it was.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "driver/run.h"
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

// The binary copied into a folder that every user may enter, for a run as nobody: the build tree may lie in a
// folder that only its owner can reach (a clone under a private temporary folder).
class reachable_binary {
public:
    reachable_binary()
    {
        EXPECT_EQ(chmod(folder_.path().c_str(), 0755), 0);
        fixtures::write_file(path(), fixtures::read_file(test_support::kelvane_binary()));
        EXPECT_EQ(chmod(path().c_str(), 0755), 0);
    }
    [[nodiscard]] std::string path() const { return folder_.file("kelvane"); }

private:
    fixtures::scratch_folder folder_;
};

// Runs the binary on folder under limits, its standard streams on /dev/null.
child_ending run_limited(const std::string& folder, const child_limits& limits,
                         std::string program = test_support::kelvane_binary())
{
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
    const reachable_binary binary;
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
        const child_ending ended = run_limited(folder.path(), {.unprivileged = true}, binary.path());
        EXPECT_TRUE(ended.exited) << read_only;
        EXPECT_EQ(ended.status, 1) << read_only;
        EXPECT_TRUE(read_pair(folder) == earlier) << read_only << " read-only: the earlier pair changed";

        ASSERT_EQ(chmod(folder.file(read_only).c_str(), 0666), 0);
        EXPECT_EQ(run_limited(folder.path(), {.unprivileged = true}, binary.path()).status, 0) << read_only;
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

// Holds a run at one point until the test lets it go: the run tells the test through one pipe, then waits for a
// byte on another. Only the first time the point is reached holds.
class held_run : public conversion_seam {
public:
    enum class point { first_step, first_track_committed, conversion_ends };
    held_run(point where, int tell, int wait) : where_(where), tell_(tell), wait_(wait) {}
    void coordinator_waits() override { hold_at(point::first_step); }
    void track_committed(std::size_t track) override
    {
        hold_at(point::first_step);
        if (track == 0) {
            hold_at(point::first_track_committed);
        }
    }
    void conversion_ends() override { hold_at(point::conversion_ends); }

private:
    void hold_at(point reached)
    {
        if (reached != where_ || held_) {
            return;
        }
        held_ = true;
        char byte = 'h';
        if (write(tell_, &byte, 1) != 1 || read(wait_, &byte, 1) != 1) {
            _exit(98);
        }
    }

    point where_;
    int tell_;
    int wait_;
    bool held_ = false;  // the coordinator alone calls these
};

// A run of run() in a child process, held at a point of its conversion until released or killed.
class holding_child {
public:
    holding_child(const std::string& folder, held_run::point where)
    {
        int told[2] = {-1, -1};
        int go[2] = {-1, -1};
        if (pipe(told) != 0 || pipe(go) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        std::fflush(nullptr);
        child_ = fork();
        if (child_ == 0) {
            close(told[0]);
            close(go[1]);
            const int null = open("/dev/null", O_RDWR);
            if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) {
                _exit(97);
            }
            held_run seam(where, told[1], go[0]);
            run_services services;
            services.seam = seam;
            const char* argv[] = {"kelvane", folder.c_str(), nullptr};
            const int status = run(2, argv, services);
            std::fflush(nullptr);
            _exit(status);
        }
        close(told[1]);
        close(go[0]);
        told_ = told[0];
        go_ = go[1];
    }
    ~holding_child()
    {
        close(told_);
        close(go_);
    }
    holding_child(const holding_child&) = delete;
    holding_child& operator=(const holding_child&) = delete;

    // True once the run is held.
    [[nodiscard]] bool held()
    {
        char byte = 0;
        return child_ > 0 && read(told_, &byte, 1) == 1;
    }
    [[nodiscard]] child_ending release()
    {
        char byte = 'g';
        EXPECT_EQ(write(go_, &byte, 1), 1);
        return test_support::wait_for_child(child_);
    }
    [[nodiscard]] child_ending kill_it()
    {
        EXPECT_EQ(kill(child_, SIGKILL), 0);
        return test_support::wait_for_child(child_);
    }

private:
    pid_t child_ = -1;
    int told_ = -1;
    int go_ = -1;
};

// The end of the last track an index lists (its offset and its loop length: these games have no loop points),
// or 0 when it lists none.
std::size_t committed_bytes(const std::string& index)
{
    std::size_t end = 0;
    // Every line but the header: "offset,intro,loop,title", the numbers as 8 hex digits.
    for (std::size_t start = index.find("\r\n"); start != std::string::npos && start + 2 < index.size();
         start = index.find("\r\n", start + 2)) {
        const std::string line = index.substr(start + 2, 26);
        end = std::stoul(line.substr(0, 8), nullptr, 16) + std::stoul(line.substr(18, 8), nullptr, 16);
    }
    return end;
}

// The second run of two at once on one folder, either the binary or run() in this process.
enum class second_run { binary, in_process };

int run_second(second_run how, const std::string& folder)
{
    if (how == second_run::binary) {
        const test_support::run_result result = test_support::run_kelvane({folder});
        EXPECT_EQ(result.out + result.err, "") << "files and pipes get no message";
        return result.status;
    }
    const char* argv[] = {"kelvane", folder.c_str(), nullptr};
    return run(2, argv);
}

// Two runs at once on one folder: the one that came second is refused with status 1 and changes nothing, and the
// first goes on to write its files exactly, wherever it was when the second came and whichever kind of run the
// second is. A folder without an earlier pair and one with it.
TEST(outputs_e2e_test, a_second_run_on_a_folder_being_converted_changes_nothing_and_the_first_ends_whole)
{
    const output_pair expected = pair_of_game(5);
    using point = held_run::point;
    const struct {
        const char* name;
        point where;
        second_run second;
        bool earlier_pair;
    } rows[] = {
        {"at the first step, the binary second", point::first_step, second_run::binary, false},
        {"at the first step, run() second", point::first_step, second_run::in_process, true},
        {"after the first track, the binary second", point::first_track_committed, second_run::binary, true},
        {"after the first track, run() second", point::first_track_committed, second_run::in_process, false},
        {"at the conversion's end, the binary second", point::conversion_ends, second_run::binary, true},
        {"at the conversion's end, run() second", point::conversion_ends, second_run::in_process, true},
    };
    for (const auto& row : rows) {
        const fixtures::scratch_folder folder;
        if (row.earlier_pair) {
            write_game(folder, 1);
            ASSERT_EQ(test_support::run_kelvane({folder.path()}).status, 0) << row.name;
        }
        write_game(folder, 5);
        holding_child first(folder.path(), row.where);
        ASSERT_TRUE(first.held()) << row.name;
        // The held coordinator alone writes the index and the committed tracks' bytes; the first's workers may
        // still be writing ahead of them.
        const output_pair as_held = read_pair(folder);
        const std::size_t committed = committed_bytes(as_held.index);
        EXPECT_EQ(run_second(row.second, folder.path()), 1) << row.name;
        const output_pair after = read_pair(folder);
        EXPECT_EQ(after.index, as_held.index) << row.name << ": the second run changed the index";
        EXPECT_TRUE(after.music.size() >= committed &&
                    after.music.compare(0, committed, expected.music, 0, committed) == 0)
            << row.name << ": the second run changed the tracks committed";
        if (row.where != point::first_step) {
            EXPECT_GT(committed, 0u) << row.name << ": held after a commit";
        }
        const child_ending ended = first.release();
        EXPECT_EQ(ended.status, 0) << row.name;
        EXPECT_TRUE(read_pair(folder) == expected) << row.name << ": the first run's files are not exact";
        EXPECT_EQ(run_second(row.second, folder.path()), 0) << row.name << ": once the first has ended";
        EXPECT_TRUE(read_pair(folder) == expected) << row.name;
    }
}

// Outputs that are devices are shared by every folder that points at them: a run on another folder whose
// music.dat is the same /dev/null goes on while the first is held, and so does the first.
TEST(outputs_e2e_test, runs_on_two_folders_whose_outputs_are_one_device_both_go_on)
{
    const output_pair expected = pair_of_game(5);
    const fixtures::scratch_folder first_folder;
    const fixtures::scratch_folder second_folder;
    for (const fixtures::scratch_folder* folder : {&first_folder, &second_folder}) {
        write_game(*folder, 5);
        ASSERT_EQ(symlink("/dev/null", folder->file("music.dat").c_str()), 0);
    }
    holding_child first(first_folder.path(), held_run::point::first_track_committed);
    ASSERT_TRUE(first.held());
    EXPECT_EQ(test_support::run_kelvane({second_folder.path()}).status, 0);
    EXPECT_EQ(fixtures::read_file(second_folder.file("titles_th105.txt")), expected.index);
    EXPECT_EQ(first.release().status, 0);
    EXPECT_EQ(fixtures::read_file(first_folder.file("titles_th105.txt")), expected.index);
}

// The system drops the lock with the process: a run killed while it converts leaves the folder free.
TEST(outputs_e2e_test, a_run_killed_mid_way_leaves_the_folder_free)
{
    const output_pair expected = pair_of_game(5);
    const fixtures::scratch_folder folder;
    write_game(folder, 5);
    holding_child first(folder.path(), held_run::point::first_track_committed);
    ASSERT_TRUE(first.held());
    EXPECT_EQ(first.kill_it().signal, SIGKILL);
    EXPECT_EQ(test_support::run_kelvane({folder.path()}).status, 0);
    EXPECT_TRUE(read_pair(folder) == expected);
}

}  // namespace
}  // namespace kelvane
