// End-to-end: the kelvane binary on folders built here, from the usage text to the catalogues of archive B.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver/version.h"
#include "tests/support/child_process.h"
#include "tests/support/run_binary.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/music_list_writer.h"
#include "tools/fixtures/sample_game.h"
#include "tools/fixtures/scratch_folder.h"

namespace kelvane {
namespace {

using namespace std::string_literals;
using test_support::run_kelvane;

// ディレクトリを指定してください。 in code page 932, and a line feed.
const std::string not_a_directory_message =
    "\x83" "f\x83" "B\x83\x8c\x83N\x83g\x83\x8a\x82\xf0\x8ew\x92\xe8\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81"
    "B\n";

// Looks at the name itself without following a link, so even a dangling symbolic link left at an
// output's name counts as a file the run created.
bool exists(const std::string& path)
{
    return boost::filesystem::exists(boost::filesystem::symlink_status(boost::filesystem::path(path)));
}

TEST(entry_e2e_test, no_argument_prints_the_usage_and_does_not_wait)
{
    const auto result = run_kelvane({});
    EXPECT_EQ(result.status, 0);
    // The text is code page 932. A literal is split wherever a letter that is also a hex digit
    // follows an escape: "\x81" "F" is two bytes, while \x81F would be read as one escape too
    // large for a char. \x5c is the second byte of a two-byte character, not a backslash of its
    // own.
    EXPECT_EQ(result.out,
              "\x8eg\x82\xa2\x95\xfb\x81" "F\n"
              "\x94\xea\x91z\x93V\x83t\x83H\x83\x8b\x83_\x82\xf0\x83h\x83\x89\x83" "b\x83O\x81\x95\x83h\x83\x8d\x83"
              "b\x83v\x82\xb7\x82\xe9\x82\xa9\x81" "A\x83R\x83\x93\x83\x5c\x81[\x83\x8b\x82\xc5\n"
              "kelvane [\x94\xea\x91z\x93V\x83t\x83H\x83\x8b\x83_\x82\xcc\x83p\x83X]\x82\xc6\x91\xc5\x82\xbf\x82\xdc"
              "\x82\xb7\x81" "B\n"
              "\n");
    EXPECT_EQ(result.err, "");
}

// --help and --version alone answer on standard output and end with 0; the settings are not read for them.
TEST(entry_e2e_test, the_switches_print_the_summary_or_the_version)
{
    const auto version = run_kelvane({"--version"}, {"LC_ALL=C.UTF-8", "KELVANE_JOBS=abc"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "kelvane " + std::string(kelvane::version) + "\n");
    EXPECT_EQ(version.err, "");
    const auto help = run_kelvane({"--help"}, {"LC_ALL=C.UTF-8", "KELVANE_SEGMENT_FRAMES=0"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(help.out.starts_with("Usage: kelvane GAME_FOLDER\n")) << help.out;
    for (const char* part : {"th105a.dat", "music.dat", "titles_th105.txt", "KELVANE_JOBS", "KELVANE_SEGMENT_FRAMES",
                             "Documentation: man kelvane\n"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
    EXPECT_TRUE(help.out.ends_with("\n"));
    // An answer that cannot be written fails: a script that asks for the version learns it got none.
    for (const char* name : {"--help", "--version"}) {
        const auto full = test_support::run_program(
            {"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/full", test_support::kelvane_binary(), name}, {"LC_ALL=C.UTF-8"});
        EXPECT_EQ(full.status, 1) << name;
    }
    // Another spelling, a second argument or the switch of another system is a folder name as before.
    const fixtures::scratch_folder folder;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--Help"}, {"-h"}, {"/?"}, {"--version", "--help"}, {"--version="}}) {
        const auto result = run_kelvane(args);
        EXPECT_EQ(result.status, 1) << args[0];
        EXPECT_EQ(result.out, "") << args[0];
        EXPECT_EQ(result.err, not_a_directory_message) << args[0];
    }
}

// A folder named as a switch is converted as any other: the switch is read only when no folder has its name.
TEST(entry_e2e_test, a_folder_named_as_a_switch_is_converted)
{
    const fixtures::scratch_folder folder;
    for (const char* name : {"--help", "--version"}) {
        const std::string game = folder.file(name);
        boost::filesystem::create_directory(boost::filesystem::path(game));
        fixtures::write_sample_game(game);
        // The name alone, as a person types it, from the folder that holds it.
        const auto result = test_support::run_program(
            {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\"", folder.path(), test_support::kelvane_binary(), name},
            {"LC_ALL=C.UTF-8"});
        EXPECT_EQ(result.status, 0) << name;
        EXPECT_EQ(result.out + result.err, "") << name;
        EXPECT_TRUE(exists(game + "/music.dat")) << name;
        EXPECT_TRUE(exists(game + "/titles_th105.txt")) << name;
    }
}

TEST(entry_e2e_test, arguments_that_are_not_directories)
{
    const fixtures::scratch_folder folder;
    fixtures::write_file(folder.file("plain"), "x");
    // A plain file, a missing name and an empty string get the same refusal. The empty string
    // still counts as an argument, so it must not bring up the usage text.
    for (const std::string& argument : {folder.file("plain"), folder.file("missing"), std::string()}) {
        const auto result = run_kelvane({argument});
        EXPECT_EQ(result.status, 1) << argument;
        EXPECT_EQ(result.out, "") << argument;
        EXPECT_EQ(result.err, not_a_directory_message) << argument;
    }
}

TEST(entry_e2e_test, directory_test_errors_print_the_system_message_without_the_path)
{
    const fixtures::scratch_folder folder;
    // The target is relative and so resolved in the link's own folder, where it names the link
    // itself. Following it never ends, and the system gives up with ELOOP.
    ASSERT_EQ(symlink("loop", folder.file("loop").c_str()), 0);
    // A name of 256 bytes is one longer than the 255 that common Linux file systems take. Both
    // rows fail for a reason other than a missing file, so the system's words are expected instead
    // of the usual refusal.
    const struct {
        std::string argument;
        std::string message;
    } rows[] = {
        {folder.file(std::string(256, 'n')), "boost::filesystem::is_directory: File name too long\n"},
        {folder.file("loop"), "boost::filesystem::is_directory: Too many levels of symbolic links\n"},
    };
    for (const auto& row : rows) {
        const auto result = run_kelvane({row.argument});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, row.message);
    }
}

// How a child ended: its exit status, or the signal that ended it.
using ending = test_support::child_ending;

// Runs kelvane with args and the environment entries, standard input from /dev/null and each chosen output
// stream a pipe whose read end was closed before the child started, so that its first write meets no reader;
// SIGPIPE at its default disposition, as a shell leaves it.
ending run_into_closed_pipes(const std::vector<std::string>& args, std::vector<std::string> environment,
                             bool output_closed, bool error_closed)
{
    std::vector<std::string> words{test_support::kelvane_binary()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    int ends[2];
    if (pipe(ends) != 0) {
        return {};
    }
    close(ends[0]);
    const pid_t child = fork();
    if (child < 0) {
        close(ends[1]);
        return {};
    }
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGPIPE);
        if (null < 0 || dup2(null, 0) < 0 || dup2(output_closed ? ends[1] : null, 1) < 0 ||
            dup2(error_closed ? ends[1] : null, 2) < 0 || std::signal(SIGPIPE, SIG_DFL) == SIG_ERR ||
            sigprocmask(SIG_UNBLOCK, &signals, nullptr) != 0) {
            _exit(127);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(ends[1]);
    return test_support::wait_for_child(child);
}

// A write to a pipe nobody reads fails like any failed write: the usage text still ends with status 0, the
// messages of a refused run with its status 1, and no run ends by SIGPIPE.
TEST(entry_e2e_test, output_to_closed_pipes_keeps_the_statuses)
{
    const fixtures::scratch_folder folder;
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        int status;
    } rows[] = {
        {"the usage text", {}, {"LC_ALL=C.UTF-8"}, 0},
        {"not a directory", {folder.file("missing")}, {"LC_ALL=C.UTF-8"}, 1},
        {"a bad KELVANE_JOBS", {folder.path()}, {"LC_ALL=C.UTF-8", "KELVANE_JOBS=abc"}, 1},
    };
    const struct {
        const char* name;
        bool output_closed;
        bool error_closed;
    } streams[] = {
        {"both closed", true, true},
        {"standard output closed", true, false},
        {"standard error closed", false, true},
    };
    // Three runs under three stream settings make nine children. The cases with one stream closed
    // show which stream is at fault when the case with both closed fails.
    for (const auto& row : rows) {
        for (const auto& stream : streams) {
            const ending end = run_into_closed_pipes(row.args, row.environment, stream.output_closed,
                                                     stream.error_closed);
            EXPECT_EQ(end.signal, 0) << row.name << ", " << stream.name << ": ended by a signal";
            EXPECT_EQ(end.status, row.status) << row.name << ", " << stream.name;
        }
    }
    EXPECT_FALSE(exists(folder.file("music.dat")));
}

// Each test gets its own instance and so an empty scratch folder. A test writes the archives it
// needs, leaving one out to test its absence, and then runs the binary on the folder.
class game_folder_test : public ::testing::Test {
protected:
    void write_archive_a(const std::string& bytes) { fixtures::write_file(folder_.file("th105a.dat"), bytes); }
    void write_archive_b(const std::string& bytes) { fixtures::write_file(folder_.file("th105b.dat"), bytes); }
    static std::string valid_archive()
    {
        // The entry's name ends in .ogg but its bytes are no Ogg stream. The archive counts as
        // valid all the same: tests that pair it with a readable archive A expect status 0.
        return fixtures::make_archive({{"data/bgm/st01.ogg", "not ogg"}}, header_scheme::stepped_key);
    }

    // The run must fail silently and leave the folder's old outputs as they were, creating none.
    void expect_silent_failure(bool with_old_outputs)
    {
        // Short texts that no conversion would write, so a run that truncates or rewrites either
        // file before failing shows up in the comparison below.
        if (with_old_outputs) {
            fixtures::write_file(folder_.file("music.dat"), "old pcm");
            fixtures::write_file(folder_.file("titles_th105.txt"), "old index");
        }
        // The second argument must change nothing.
        const auto result = run_kelvane({folder_.path(), "ignored"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        // A call with true leaves its old outputs in the folder, where a later call with false
        // would take them for files of the run. Within one test, calls with false therefore come
        // first.
        if (with_old_outputs) {
            EXPECT_EQ(fixtures::read_file(folder_.file("music.dat")), "old pcm");
            EXPECT_EQ(fixtures::read_file(folder_.file("titles_th105.txt")), "old index");
        } else {
            EXPECT_FALSE(exists(folder_.file("music.dat")));
            EXPECT_FALSE(exists(folder_.file("titles_th105.txt")));
        }
    }

    fixtures::scratch_folder folder_;
};

TEST_F(game_folder_test, folder_without_archive_a)
{
    expect_silent_failure(false);
}

TEST_F(game_folder_test, invalid_archive_a)
{
    write_archive_a(fixtures::assemble_archive(1, 20, "short", ""));
    // With archive B valid, only archive A can cause the failure.
    write_archive_b(valid_archive());
    expect_silent_failure(true);
}

TEST_F(game_folder_test, invalid_or_missing_archive_b)
{
    // Archive B is first missing, then five bytes long, while archive A stays valid throughout.
    write_archive_a(valid_archive());
    expect_silent_failure(false);
    write_archive_b("12345");
    expect_silent_failure(true);
}

TEST_F(game_folder_test, both_archives_open_under_either_scheme)
{
    // Each archive uses a different scheme, so the scheme has to be found for each file
    // separately. The music list is empty and the path below ends in a slash; neither may fail the
    // run.
    write_archive_a(fixtures::make_archive({{"data/csv/system/music.cv1", ""}}, header_scheme::twister));
    write_archive_b(valid_archive());
    const auto result = run_kelvane({folder_.path() + "/"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
}

TEST_F(game_folder_test, archive_b_without_ogg_entries)
{
    write_archive_a(fixtures::make_archive_a("hdr\nst01.ogg,Title\n", header_scheme::stepped_key));
    // None of these names ends in exactly ".ogg": one has another extension, one is in upper case,
    // one goes on with ".bak" and one with a slash. Together they pin the match as case-sensitive
    // and tied to the end of the name.
    write_archive_b(fixtures::make_archive({{"data/bgm/st01.sfl", "loop"},
                                            {"data/bgm/Track.OGG", "upper case"},
                                            {"data/bgm/st02.ogg.bak", "backup"},
                                            {"data/bgm/st03.ogg/", "folder"}},
                                           header_scheme::twister));
    expect_silent_failure(false);
    // An archive with no entries at all fails in the same way as one with no tracks.
    write_archive_b(fixtures::make_archive({}, header_scheme::twister));
    expect_silent_failure(false);
    expect_silent_failure(true);
}

TEST_F(game_folder_test, a_missing_or_malformed_music_list_does_not_fail_the_run)
{
    write_archive_b(valid_archive());
    // In order: no music list entry, a record with three fields, a title holding a zero byte, and
    // a well-formed list for comparison. The s suffix keeps the zero byte and the line feed after
    // it, where a plain literal would end at the zero.
    for (const std::string& archive_a :
         {fixtures::make_archive({{"data/csv/system/other.cv1", "x"}}, header_scheme::twister),
          fixtures::make_archive_a("hdr\nst01.ogg,A,B\n", header_scheme::twister),
          fixtures::make_archive_a("hdr\nst01.ogg,A\0\n"s, header_scheme::stepped_key),
          fixtures::make_archive_a("hdr\nst01.ogg,Title\n", header_scheme::stepped_key)}) {
        write_archive_a(archive_a);
        const auto result = run_kelvane({folder_.path()});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
}

// Runs the binary on the sample game with variable unset, then set to each accepted value (the same files, no
// word) and to each refused one (message on standard error, status 1, no file opened).
void expect_setting_values(const fixtures::scratch_folder& folder, const std::string& variable,
                           std::initializer_list<const char*> accepted, std::initializer_list<const char*> refused,
                           const std::string& message)
{
    fixtures::write_sample_game(folder.path());
    const auto reference = run_kelvane({folder.path()}, {"LC_ALL=C.UTF-8", variable});
    // A failed ASSERT leaves only this helper, not the test that called it, so nothing that relies
    // on the reference files should follow the call there.
    ASSERT_EQ(reference.status, 0);
    const std::string music = fixtures::read_file(folder.file("music.dat"));
    const std::string index = fixtures::read_file(folder.file("titles_th105.txt"));
    for (const char* value : accepted) {
        const std::string setting = variable + "=" + value;
        // Without the removal, a run that wrote nothing would pass by matching the files of the
        // run before it.
        std::remove(folder.file("music.dat").c_str());
        std::remove(folder.file("titles_th105.txt").c_str());
        const auto result = run_kelvane({folder.path()}, {"LC_ALL=C.UTF-8", setting});
        EXPECT_EQ(result.status, 0) << setting;
        EXPECT_EQ(result.out + result.err, "") << setting;
        // Compared inside EXPECT_TRUE so that a mismatch does not print the whole PCM, as
        // EXPECT_EQ would.
        EXPECT_TRUE(fixtures::read_file(folder.file("music.dat")) == music) << setting;
        EXPECT_EQ(fixtures::read_file(folder.file("titles_th105.txt")), index) << setting;
    }
    // Once is enough here: a refused run may create neither file, and the checks in the loop
    // confirm it after each value.
    std::remove(folder.file("music.dat").c_str());
    std::remove(folder.file("titles_th105.txt").c_str());
    for (const char* value : refused) {
        const std::string setting = variable + "=" + value;
        const auto result = run_kelvane({folder.path()}, {"LC_ALL=C.UTF-8", setting});
        EXPECT_EQ(result.status, 1) << setting;
        EXPECT_EQ(result.out, "") << setting;
        EXPECT_EQ(result.err, message + "\n") << setting;
        EXPECT_FALSE(exists(folder.file("music.dat"))) << setting;
        EXPECT_FALSE(exists(folder.file("titles_th105.txt"))) << setting;
    }
    // The same bad value that is refused with a folder must go unnoticed when there is no
    // argument.
    const auto usage = run_kelvane({}, {"LC_ALL=C.UTF-8", variable + "=abc"});
    EXPECT_EQ(usage.status, 0) << "the usage text reads no setting";
    EXPECT_EQ(usage.err, "");
}

// KELVANE_JOBS sets how many workers decode, never what the files hold.
TEST_F(game_folder_test, worker_count_values)
{
    expect_setting_values(folder_, "KELVANE_JOBS", {"", "1", "64", "007", "2147483648", "9223372036854775807"},
                          {"0", "-1", "abc", "4x", " 4", "+4", "9223372036854775808", "99999999999999999999"},
                          "kelvane: KELVANE_JOBS takes a positive decimal integer, the number of tracks decoded at "
                          "once (unset or empty: one for each CPU)");
}

// KELVANE_SEGMENT_FRAMES sets how long tracks' pieces are, never what the files hold.
TEST_F(game_folder_test, piece_length_values)
{
    expect_setting_values(folder_, "KELVANE_SEGMENT_FRAMES", {"", "4096", "7777", "0065536", "2147483648", "9223372036854775807"},
                          {"0", "-5", "2^20", " 8", "9223372036854775808", "99999999999999999999"},
                          "kelvane: KELVANE_SEGMENT_FRAMES takes a positive decimal integer, the frames of each piece "
                          "that a long track is cut into (unset or empty: 1048576)");
}

}  // namespace
}  // namespace kelvane
