// End-to-end: the kelvane binary under a pseudo-terminal: the usage text converted for the terminal's code set and
// its prompt, every failure's line, the progress and the summary; and through pipes and files, today's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/storage_gate.h"
#include "driver/conversion/convert_tracks.h"
#include "driver/outputs/index_file.h"
#include "driver/outputs/output_writer.h"
#include "driver/run.h"
#include "platform/platform.h"
#include "tests/support/filling_writer.h"
#include "tests/support/run_binary.h"
#include "tests/support/terminal_child.h"
#include "text/text_conversion.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/music_list_writer.h"
#include "tools/fixtures/sample_game.h"
#include "tools/fixtures/scratch_folder.h"
#include "tools/fixtures/vorbis_encoder.h"

namespace kelvane {
namespace {

// The usage text as the binary writes it to files and pipes: code page 932 bytes.
const std::string usage_code_page_932 =
    "\x8eg\x82\xa2\x95\xfb\x81" "F\n"
    "\x94\xea\x91z\x93V\x83t\x83H\x83\x8b\x83_\x82\xf0\x83h\x83\x89\x83" "b\x83O\x81\x95\x83h\x83\x8d\x83"
    "b\x83v\x82\xb7\x82\xe9\x82\xa9\x81" "A\x83R\x83\x93\x83\x5c\x81[\x83\x8b\x82\xc5\n"
    "kelvane [\x94\xea\x91z\x93V\x83t\x83H\x83\x8b\x83_\x82\xcc\x83p\x83X]\x82\xc6\x91\xc5\x82\xbf\x82\xdc"
    "\x82\xb7\x81" "B\n"
    "\n";

// The same text in UTF-8: 使い方： / 緋想天フォルダをドラッグ＆ドロップするか、コンソールで /
// kelvane [緋想天フォルダのパス]と打ちます。
const std::string usage_utf_8 =
    "\xe4\xbd\xbf\xe3\x81\x84\xe6\x96\xb9\xef\xbc\x9a\n"
    "\xe7\xb7\x8b\xe6\x83\xb3\xe5\xa4\xa9\xe3\x83\x95\xe3\x82\xa9\xe3\x83\xab\xe3\x83\x80\xe3\x82\x92\xe3\x83\x89"
    "\xe3\x83\xa9\xe3\x83\x83\xe3\x82\xb0\xef\xbc\x86\xe3\x83\x89\xe3\x83\xad\xe3\x83\x83\xe3\x83\x97\xe3\x81\x99"
    "\xe3\x82\x8b\xe3\x81\x8b\xe3\x80\x81\xe3\x82\xb3\xe3\x83\xb3\xe3\x82\xbd\xe3\x83\xbc\xe3\x83\xab\xe3\x81\xa7\n"
    "kelvane [\xe7\xb7\x8b\xe6\x83\xb3\xe5\xa4\xa9\xe3\x83\x95\xe3\x82\xa9\xe3\x83\xab\xe3\x83\x80\xe3\x81\xae\xe3"
    "\x83\x91\xe3\x82\xb9]\xe3\x81\xa8\xe6\x89\x93\xe3\x81\xa1\xe3\x81\xbe\xe3\x81\x99\xe3\x80\x82\n"
    "\n";

// The wait after the usage text says what it waits for, on standard error, when a person is at the terminal.
const std::string pause_prompt = "Press Enter to continue . . . ";

// The width of the terminals of these tests.
constexpr unsigned short terminal_columns = 60;

struct terminal_run {
    int status = -1;       // exit status, or -1 when the process did not exit normally
    std::string terminal;  // what arrived at the terminal: standard output (unless piped) and standard error
    std::string piped;     // standard output, when it went to a pipe
};

// Runs kelvane with args, with standard input and error on a new pseudo-terminal of terminal_columns, and standard
// output on it too or on a pipe; environment holds the variables set for it. A line feed waits in the terminal's
// input for the pause after the usage text. With services, the child runs run() with them instead of the binary
// (as main does, the text locale selected), so that a test can refuse storage.
terminal_run run_on_terminal(const std::vector<std::pair<std::string, std::string>>& environment,
                             bool stdout_to_pipe, const std::vector<std::string>& args = {},
                             const run_services* services = nullptr)
{
    const std::string program = test_support::kelvane_binary();
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    const test_support::child_setup setup{stdout_to_pipe ? test_support::child_streams::terminal_output_piped
                                                         : test_support::child_streams::terminal,
                                          terminal_columns, "\n"};
    const test_support::child_output output = test_support::run_child(setup, [&] {
        if (services == nullptr) {
            return test_support::become_program(program, words, environment);
        }
        for (const auto& [name, value] : environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        select_text_locale();
        std::vector<const char*> argv;
        for (const std::string& word : words) {
            argv.push_back(word.c_str());
        }
        argv.push_back(nullptr);
        return run(static_cast<int>(words.size()), argv.data(), *services);
    });
    return {output.status, output.terminal, output.piped};
}

TEST(terminal_e2e_test, a_utf_8_terminal_gets_the_usage_in_utf_8_and_a_pipe_its_bytes)
{
    const struct {
        const char* name;
        const char* locale;
        bool stdout_to_pipe;
        std::string terminal;
        std::string piped;
    } rows[] = {
        {"C.UTF-8 terminal", "C.UTF-8", false, usage_utf_8 + pause_prompt, ""},
        {"C terminal: C counts as UTF-8", "C", false, usage_utf_8 + pause_prompt, ""},
        {"C.UTF-8 locale, output piped", "C.UTF-8", true, pause_prompt, usage_code_page_932},
    };
    for (const auto& row : rows) {
        const terminal_run result = run_on_terminal({{"LC_ALL", row.locale}}, row.stdout_to_pipe);
        EXPECT_EQ(result.status, 0) << row.name;
        EXPECT_EQ(result.terminal, row.terminal) << row.name;
        EXPECT_EQ(result.piped, row.piped) << row.name;
    }
}

// The switches' texts are the same bytes at a terminal as in a pipe, with no prompt or wait after them.
TEST(terminal_e2e_test, the_switches_answer_at_a_terminal_as_in_a_pipe)
{
    for (const char* name : {"--version", "--help"}) {
        const terminal_run at_terminal = run_on_terminal({{"LC_ALL", "C.UTF-8"}}, false, {name});
        const terminal_run piped = run_on_terminal({{"LC_ALL", "C.UTF-8"}}, true, {name});
        EXPECT_EQ(at_terminal.status, 0) << name;
        EXPECT_EQ(piped.status, 0) << name;
        EXPECT_EQ(piped.terminal, "") << name;
        EXPECT_EQ(at_terminal.terminal, piped.piped) << name;
        EXPECT_TRUE(piped.piped.starts_with(std::string_view(name) == "--version" ? "kelvane " : "Usage: ")) << name;
    }
}

// The code page 932 locale is made by localedef into a scratch folder and reaches the binary through LOCPATH; the
// test is skipped when the machine cannot make it. Should the binary fail to load it, it would fall back to UTF-8
// and the test would fail.
TEST(terminal_e2e_test, a_code_page_932_terminal_gets_the_bytes_as_they_are)
{
    const fixtures::scratch_folder locales;
    const std::string command =
        "localedef -i ja_JP -f WINDOWS-31J '" + locales.file("ja_JP.CP932") + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == -1 || !std::filesystem::exists(locales.file("ja_JP.CP932/LC_CTYPE"))) {
        GTEST_SKIP() << "localedef could not make ja_JP.CP932";
    }
    const terminal_run result = run_on_terminal({{"LOCPATH", locales.path()}, {"LC_ALL", "ja_JP.CP932"}}, false);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.terminal, usage_code_page_932 + pause_prompt);
}

// The screen that the bytes leave: a carriage return goes back to the line's start and what follows overwrites
// it; the spaces an erasure leaves at a line's end are dropped.
std::vector<std::string> screen_lines(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::string line;
    std::size_t column = 0;
    const auto end_line = [&] {
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
        line.clear();
        column = 0;
    };
    for (const char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            end_line();
        } else {
            if (column < line.size()) {
                line[column] = c;
            } else {
                line.push_back(c);
            }
            ++column;
        }
    }
    if (!line.empty()) {
        end_line();
    }
    return lines;
}

// Every stretch that a carriage return rewrites fits the terminal's width without its last column, so the
// terminal never wraps it; and the run leaves the cursor at a line's start.
void expect_clean_progress(const std::string& bytes, const std::string& row)
{
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string::npos || bytes[end] == '\r') {
            EXPECT_LT((end == std::string::npos ? bytes.size() : end) - start, std::size_t{terminal_columns})
                << row << ": " << bytes.substr(start, end - start);
        }
        start = end == std::string::npos ? bytes.size() : end + 1;
    }
    EXPECT_TRUE(bytes.empty() || bytes.back() == '\n') << row << ": the run ends a line";
}

// The directory message in UTF-8: ディレクトリを指定してください。
const std::string not_a_directory_utf_8 =
    "\xe3\x83\x87\xe3\x82\xa3\xe3\x83\xac\xe3\x82\xaf\xe3\x83\x88\xe3\x83\xaa\xe3\x82\x92\xe6\x8c\x87\xe5\xae\x9a"
    "\xe3\x81\x97\xe3\x81\xa6\xe3\x81\x8f\xe3\x81\xa0\xe3\x81\x95\xe3\x81\x84\xe3\x80\x82";
// The same as its code page 932 bytes, as files and pipes get it.
const std::string not_a_directory_code_page_932 =
    "\x83" "f\x83" "B\x83\x8c\x83N\x83g\x83\x8a\x82\xf0\x8ew\x92\xe8\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81"
    "B\n";

// One game folder of the table: how it is made, what its run leaves on the terminal's screen (the summary's time
// as T), its status, and what a run with files for its streams gets on standard error today.
struct terminal_case {
    const char* name;
    void (*make)(const fixtures::scratch_folder& folder);
    std::vector<std::string> screen;  // "F" stands for the folder's path
    int status;
    std::string piped_error;
    std::string argument = "F/";  // the folder argument, "F" standing for the folder's path as in screen
    std::vector<std::string> more_arguments = {};  // after it, "F" as in argument
};

std::string with_folder(std::string text, const std::string& folder)
{
    for (std::size_t at = text.find("F/"); at != std::string::npos; at = text.find("F/", at + folder.size())) {
        text.replace(at, 1, folder);
    }
    // The folder itself, quoted ("F") or as a word before a colon (" F: ").
    for (const std::string_view around : {"\"F\"", " F: "}) {
        for (std::size_t at = text.find(around); at != std::string::npos; at = text.find(around, at + folder.size())) {
            text.replace(at + 1, 1, folder);
        }
    }
    return text;
}

// Whether text is pattern, in which "#" stands for one or more decimal digits and every other character for
// itself.
bool matches(std::string_view text, std::string_view pattern)
{
    std::size_t at = 0;
    for (const char c : pattern) {
        if (c != '#') {
            if (at == text.size() || text[at] != c) {
                return false;
            }
            ++at;
            continue;
        }
        const std::size_t digits = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
        if (at == digits) {
            return false;
        }
    }
    return at == text.size();
}

// The first figure "N.N" of the line that follows ", " and stands before " of" or " MiB": the MiB decoded.
std::optional<double> decoded_mib(const std::string& line)
{
    for (std::size_t at = line.find(", "); at != std::string::npos; at = line.find(", ", at + 1)) {
        const std::size_t from = at + 2;
        const std::size_t space = line.find(' ', from);
        if (space == std::string::npos) {
            break;
        }
        const std::string_view figure(line.data() + from, space - from);
        const std::string_view rest(line.data() + space);
        if (matches(figure, "#.#") && (rest.starts_with(" of") || rest.starts_with(" MiB"))) {
            return std::stod(std::string(figure));
        }
    }
    return std::nullopt;
}

// The summary's time varies from run to run: ", in N.N s" at its end becomes ", in T s".
std::string without_time(const std::string& line)
{
    const std::size_t at = line.rfind(", in ");
    if (at == std::string::npos || !matches(std::string_view(line).substr(at), ", in #.# s")) {
        return line;
    }
    return line.substr(0, at) + ", in T s";
}

// Both runs of a row: under the terminal the screen, and with files for its streams today's bytes exactly.
void check_case(const terminal_case& row)
{
    const fixtures::scratch_folder folder;
    row.make(folder);
    std::string argument = with_folder(row.argument, folder.path());
    if (argument == folder.path() + "/") {
        argument = folder.path();
    }
    std::vector<std::string> arguments{argument};
    for (const std::string& more : row.more_arguments) {
        arguments.push_back(with_folder(more, folder.path()));
    }
    const terminal_run shown = run_on_terminal({{"LC_ALL", "C.UTF-8"}}, false, arguments);
    EXPECT_EQ(shown.status, row.status) << row.name;
    std::vector<std::string> expected;
    for (const std::string& line : row.screen) {
        expected.push_back(with_folder(line, folder.path()));
    }
    std::vector<std::string> screen = screen_lines(shown.terminal);
    for (std::string& line : screen) {
        line = without_time(line);
    }
    EXPECT_EQ(screen, expected) << row.name << "\n" << shown.terminal;
    expect_clean_progress(shown.terminal, row.name);

    for (const char* name : {"music.dat", "titles_th105.txt"}) {
        if (!std::filesystem::is_symlink(folder.file(name)) && std::filesystem::is_regular_file(folder.file(name))) {
            std::filesystem::remove(folder.file(name));
        }
    }
    const test_support::run_result piped = test_support::run_kelvane(arguments);
    EXPECT_EQ(piped.status, row.status) << row.name << ", piped";
    EXPECT_EQ(piped.out, "") << row.name << ", piped";
    EXPECT_EQ(piped.err, row.piped_error) << row.name << ", piped";
}

void write_a_with_list(const fixtures::scratch_folder& folder)
{
    fixtures::write_file(folder.file("th105a.dat"),
                         fixtures::make_archive_a("filename,title\n", header_scheme::twister));
}

// Tracks a, b and c of 1000, 0 (not Ogg Vorbis) and 500 stereo frames.
void write_b_with_a_damaged_track(const fixtures::scratch_folder& folder)
{
    fixtures::write_file(folder.file("th105b.dat"),
                         fixtures::make_archive({{"a.ogg", fixtures::encode_tone(2, 44100, 1000, 1)},
                                                 {"b.ogg", fixtures::not_ogg_bytes()},
                                                 {"c.ogg", fixtures::encode_tone(2, 44100, 500, 3)}},
                                                header_scheme::twister));
}

// The lines after the directory line, at a terminal: the path and the reason; for an option, what the tool takes.
const std::string takes_one_argument = "kelvane takes one argument, the game's folder (see man kelvane)";
const std::string reinstall_hint = "kelvane: check the game's files, or reinstall the game";
const std::string folder_hint = "kelvane: the game's folder is the one that holds th105a.dat and th105b.dat";

void make_nothing(const fixtures::scratch_folder&) {}

TEST(terminal_e2e_test, a_wrong_folder_is_named_with_its_reason_after_the_directory_line_and_a_pipe_gets_todays_bytes)
{
    const terminal_case rows[] = {
        {"a missing folder", make_nothing, {not_a_directory_utf_8, "kelvane: F/nope: No such file or directory"}, 1,
         not_a_directory_code_page_932, "F/nope"},
        {"a file for a folder", [](const fixtures::scratch_folder& f) { fixtures::write_file(f.file("plain"), "x"); },
         {not_a_directory_utf_8, "kelvane: F/plain: Not a directory"}, 1, not_a_directory_code_page_932, "F/plain"},
        {"--verbose", make_nothing,
         {not_a_directory_utf_8, "kelvane: --verbose: No such file or directory", takes_one_argument}, 1,
         not_a_directory_code_page_932, "--verbose"},
        {"-h", make_nothing, {not_a_directory_utf_8, "kelvane: -h: No such file or directory", takes_one_argument}, 1,
         not_a_directory_code_page_932, "-h"},
        {"an empty argument", make_nothing, {not_a_directory_utf_8, "kelvane: \"\": No such file or directory"}, 1,
         not_a_directory_code_page_932, ""},
        // A name that would set the terminal's title and clear its screen is shown spelled out.
        {"a name with control bytes", make_nothing,
         {not_a_directory_utf_8, "kelvane: F/\\x1b]0;x\\x07\\x1b[2J: No such file or directory"}, 1,
         not_a_directory_code_page_932, "F/\x1b]0;x\x07\x1b[2J"},
        {"a folder whose status cannot be read", make_nothing,
         {"kelvane: F/" + std::string(256, 'n') + ": File name too long"}, 1,
         "boost::filesystem::is_directory: File name too long\n", "F/" + std::string(256, 'n')},
    };
    for (const terminal_case& row : rows) {
        check_case(row);
    }
}

TEST(terminal_e2e_test, every_failure_before_the_conversion_has_its_line_and_a_pipe_todays_bytes)
{
    const terminal_case rows[] = {
        {"an empty folder", make_nothing,
         {"kelvane: cannot open F/th105a.dat: No such file or directory", folder_hint}, 1, ""},
        {"archive B missing", write_a_with_list,
         {"kelvane: cannot open F/th105b.dat: No such file or directory", folder_hint}, 1, ""},
        {"a garbage archive",
         [](const fixtures::scratch_folder& f) { fixtures::write_file(f.file("th105a.dat"), std::string(100, 'g')); },
         {"kelvane: cannot read F/th105a.dat: it is damaged or not an archive of the game", reinstall_hint}, 1, ""},
        {"an archive that is a directory",
         [](const fixtures::scratch_folder& f) { std::filesystem::create_directory(f.file("th105a.dat")); },
         {"kelvane: cannot read F/th105a.dat: Is a directory"}, 1, ""},
        {"no music list, and no archive B",
         [](const fixtures::scratch_folder& f) {
             fixtures::write_file(f.file("th105a.dat"), fixtures::make_archive({{"x", "y"}}, header_scheme::twister));
         },
         {"kelvane: no music list in F/th105a.dat: each track is titled by its name",
          "kelvane: cannot open F/th105b.dat: No such file or directory", folder_hint},
         1, ""},
        {"no track in B",
         [](const fixtures::scratch_folder& f) {
             write_a_with_list(f);
             fixtures::write_file(f.file("th105b.dat"),
                                  fixtures::make_archive({{"a.sfl", "x"}}, header_scheme::twister));
         },
         {"kelvane: no track in F/th105b.dat: it holds no .ogg entry", reinstall_hint}, 1, ""},
    };
    for (const terminal_case& row : rows) {
        check_case(row);
    }
}

// The sample game's archives written into folder under the given names.
void write_archives_as(const std::string& folder, const char* name_a, const char* name_b)
{
    const fixtures::scratch_folder game;
    fixtures::write_sample_game(game.path());
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(game.file("th105a.dat"), folder + "/" + name_a);
    std::filesystem::copy_file(game.file("th105b.dat"), folder + "/" + name_b);
}

// Pointed at the wrong thing, the run looks around for the game: one level down, one up, the archives under
// names in other letter case, a file of the game given for its folder. A pipe gets today's bytes.
TEST(terminal_e2e_test, a_folder_near_the_game_gets_a_hint_that_finds_it_and_a_pipe_todays_bytes)
{
    const terminal_case rows[] = {
        {"the folder above the game's",
         [](const fixtures::scratch_folder& f) {
             std::filesystem::create_directory(f.file("other"));
             write_archives_as(f.file("th105"), "th105a.dat", "th105b.dat");
         },
         {"kelvane: cannot open F/th105a.dat: No such file or directory",
          "kelvane: the archives are in F/th105: run kelvane \"F/th105\""},
         1, ""},
        {"a folder inside the game's",
         [](const fixtures::scratch_folder& f) {
             write_archives_as(f.path(), "th105a.dat", "th105b.dat");
             std::filesystem::create_directory(f.file("sub"));
         },
         {"kelvane: cannot open F/sub/th105a.dat: No such file or directory",
          "kelvane: the archives are in F: run kelvane \"F\""},
         1, "", "F/sub"},
        {"both archives in capitals",
         [](const fixtures::scratch_folder& f) { write_archives_as(f.path(), "TH105A.DAT", "TH105B.DAT"); },
         {"kelvane: cannot open F/th105a.dat: No such file or directory",
          "kelvane: rename TH105A.DAT to th105a.dat and TH105B.DAT to th105b.dat: letter case counts on this file "
          "system"},
         1, ""},
        {"archive B in capitals",
         [](const fixtures::scratch_folder& f) { write_archives_as(f.path(), "th105a.dat", "Th105B.dat"); },
         {"kelvane: cannot open F/th105b.dat: No such file or directory",
          "kelvane: rename Th105B.dat to th105b.dat: letter case counts on this file system"},
         1, ""},
        {"archive A a broken link: no renaming asked",
         [](const fixtures::scratch_folder& f) {
             write_archives_as(f.path(), "gone.dat", "th105b.dat");
             std::filesystem::remove(f.file("gone.dat"));
             std::filesystem::create_symlink(f.file("gone.dat"), f.file("th105a.dat"));
         },
         {"kelvane: cannot open F/th105a.dat: No such file or directory", folder_hint}, 1, ""},
        {"nothing near: the general hint",
         [](const fixtures::scratch_folder& f) { std::filesystem::create_directory(f.file("sub")); },
         {"kelvane: cannot open F/th105a.dat: No such file or directory", folder_hint}, 1, ""},
        {"th105b.dat given for the folder",
         [](const fixtures::scratch_folder& f) { write_archives_as(f.path(), "th105a.dat", "th105b.dat"); },
         {not_a_directory_utf_8, "kelvane: F/th105b.dat: Not a directory",
          "kelvane: give the folder that holds it: run kelvane \"F\""},
         1, not_a_directory_code_page_932, "F/th105b.dat"},
    };
    for (const terminal_case& row : rows) {
        check_case(row);
    }
}

// Makes path refuse writes: its write bits taken away, and for root, whom they do not stop, the immutable
// attribute; false when neither holds on this file system.
bool refuse_writes(const std::string& path)
{
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    if (geteuid() != 0) {
        return true;
    }
    return std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) == 0;
}

// A read-only output left in a writable folder: the line names that file and says to mend it, not the folder.
TEST(terminal_e2e_test, a_read_only_output_in_a_writable_folder_is_named_as_the_file_to_mend)
{
    for (const char* name : {"music.dat", "titles_th105.txt"}) {
        SCOPED_TRACE(name);
        const fixtures::scratch_folder folder;
        fixtures::write_sample_game(folder.path());
        fixtures::write_file(folder.file(name), "old");
        if (!refuse_writes(folder.file(name))) {
            GTEST_SKIP() << "no way to make a file refuse root's writes here";
        }
        const terminal_run shown = run_on_terminal({{"LC_ALL", "C.UTF-8"}}, false, {folder.path()});
        const test_support::run_result piped = test_support::run_kelvane({folder.path()});
        std::ignore = std::system(("chattr -i '" + folder.file(name) + "' 2>/dev/null").c_str());
        const std::string error = geteuid() == 0 ? "Operation not permitted" : "Permission denied";
        EXPECT_EQ(shown.status, 1);
        EXPECT_EQ(screen_lines(shown.terminal),
                  (std::vector<std::string>{
                      with_folder("kelvane: cannot create F/" + std::string(name) + ": " + error, folder.path()),
                      with_folder("kelvane: F/" + std::string(name) +
                                      " is read-only: make it writable or remove it, and run again",
                                  folder.path())}))
            << shown.terminal;
        EXPECT_EQ(piped.status, 1);
        EXPECT_EQ(piped.err, "") << "a pipe gets today's bytes: none";
        EXPECT_EQ(fixtures::read_file(folder.file(name)), "old");
    }
}

// Under an address space limit too small for a decoding thread: at a terminal one line says so and names the
// least limit that does, which then converts; a pipe gets today's bytes.
TEST(terminal_e2e_test, too_little_address_space_to_start_is_one_line_with_the_least_limit_that_works)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes cannot start under such limits";
#endif
    const fixtures::scratch_folder folder;
    fixtures::write_sample_game(folder.path());
    const std::string program = test_support::kelvane_binary();
    const auto limited = [&](test_support::child_streams streams, rlim_t limit) {
        return test_support::run_child({streams, terminal_columns, ""}, [&] {
            const rlimit address{limit, limit};
            if (setrlimit(RLIMIT_AS, &address) != 0) {
                return 126;
            }
            return test_support::become_program(program, {program, folder.path()}, {{"LC_ALL", "C.UTF-8"}});
        });
    };
    // 8 MiB: the process and its libraries are mapped, but not a worker's 4 MiB stack beside them.
    const test_support::child_output shown = limited(test_support::child_streams::terminal, rlim_t{8} << 20);
    EXPECT_EQ(shown.status, 1);
    const std::vector<std::string> screen = screen_lines(shown.terminal);
    ASSERT_EQ(screen.size(), 1u) << shown.terminal;
    EXPECT_TRUE(matches(screen[0], "kelvane: not enough memory to start: a conversion needs an address space limit "
                                   "of # MiB or more (ulimit -v #)"))
        << screen[0];
    const test_support::child_output piped = limited(test_support::child_streams::pipe, rlim_t{8} << 20);
    EXPECT_EQ(piped.status, 1);
    EXPECT_TRUE(matches(piped.piped, "kelvane: no decoding thread could be started (a thread with a # MiB stack): "
                                     "Cannot allocate memory\n") ||
                matches(piped.piped, "kelvane: no decoding thread could be started (a thread with a # MiB stack): "
                                     "Resource temporarily unavailable\n"))
        << piped.piped;

    const std::size_t figure = screen[0].find("of ") + 3;
    const rlim_t least = std::stoull(screen[0].substr(figure)) << 20;
    // The command named takes the same limit, in its unit (KiB).
    EXPECT_EQ(std::stoull(screen[0].substr(screen[0].find("ulimit -v ") + 10)) << 10, least) << screen[0];
    const test_support::child_output enough = limited(test_support::child_streams::pipe, least);
    EXPECT_EQ(enough.status, 0) << "the least limit named converts: " << enough.piped;
}

// These rows need the conversion's report: its calls of the observer and its result.
TEST(terminal_e2e_test, the_conversion_tells_each_track_the_failures_and_the_summary)
{
    const terminal_case rows[] = {
        {"a good game", [](const fixtures::scratch_folder& f) { fixtures::write_sample_game(f.path()); },
         {"kelvane: 4 tracks written (0.5 MiB), in T s",
          "kelvane: files: F/music.dat and F/titles_th105.txt"}, 0, ""},
        {"a damaged track among good ones",
         [](const fixtures::scratch_folder& f) {
             write_a_with_list(f);
             write_b_with_a_damaged_track(f);
         },
         {"kelvane: track b left out: it is not an Ogg Vorbis stream", reinstall_hint,
          "kelvane: 2 tracks written (0.0 MiB), 1 left out, in T s",
          "kelvane: files: F/music.dat and F/titles_th105.txt"},
         0, ""},
        // A track name that would set the terminal's title and clear its screen is shown spelled out; the index
        // and the pipe get its bytes.
        {"a track named with control bytes",
         [](const fixtures::scratch_folder& f) {
             write_a_with_list(f);
             fixtures::write_file(f.file("th105b.dat"),
                                  fixtures::make_archive({{"\x1b]0;x\x07\x1b[2J.ogg", fixtures::not_ogg_bytes()},
                                                          {"a.ogg", fixtures::encode_tone(2, 44100, 1000, 1)}},
                                                         header_scheme::twister));
         },
         {"kelvane: track \\x1b]0;x\\x07\\x1b[2J left out: it is not an Ogg Vorbis stream", reinstall_hint,
          "kelvane: 1 track written (0.0 MiB), 1 left out, in T s",
          "kelvane: files: F/music.dat and F/titles_th105.txt"},
         0, ""},
        {"no music list",
         [](const fixtures::scratch_folder& f) {
             fixtures::write_file(f.file("th105a.dat"), fixtures::make_archive({{"x", "y"}}, header_scheme::twister));
             write_b_with_a_damaged_track(f);
         },
         {"kelvane: no music list in F/th105a.dat: each track is titled by its name",
          "kelvane: track b left out: it is not an Ogg Vorbis stream", reinstall_hint,
          "kelvane: 2 tracks written (0.0 MiB), 1 left out, in T s",
          "kelvane: files: F/music.dat and F/titles_th105.txt"},
         0, ""},
        {"music.dat cannot be created",
         [](const fixtures::scratch_folder& f) {
             write_a_with_list(f);
             write_b_with_a_damaged_track(f);
             std::filesystem::create_directory(f.file("music.dat"));
         },
         {"kelvane: cannot create F/music.dat: Is a directory"}, 1, ""},
        {"a failed write",
         [](const fixtures::scratch_folder& f) {
             write_a_with_list(f);
             write_b_with_a_damaged_track(f);
             std::filesystem::create_symlink("/dev/full", f.file("music.dat"));
         },
         {"kelvane: cannot write F/music.dat: No space left on device",
          "kelvane: track a and every later one left out: music.dat could not be written",
          "kelvane: no track written, 3 left out, in T s",
          "kelvane: files: F/music.dat and F/titles_th105.txt"},
         1, ""},
    };
    for (const terminal_case& row : rows) {
        check_case(row);
    }
}

// Arguments past the folder are not read: at a terminal one line says which, first; a pipe gets no byte of it.
TEST(terminal_e2e_test, arguments_past_the_folder_are_named_as_ignored_and_a_pipe_gets_todays_bytes)
{
    const auto sample = [](const fixtures::scratch_folder& f) { fixtures::write_sample_game(f.path()); };
    const terminal_case rows[] = {
        {"a second folder", sample,
         {"kelvane: only the first argument is read; ignored: F/other", "kelvane: 4 tracks written (0.5 MiB), in T s",
          "kelvane: files: F/music.dat and F/titles_th105.txt"},
         0, "", "F/", {"F/other"}},
        {"three more, one with a space and one empty", sample,
         {"kelvane: only the first argument is read; ignored: -v \"my game\" \"\"",
          "kelvane: 4 tracks written (0.5 MiB), in T s", "kelvane: files: F/music.dat and F/titles_th105.txt"},
         0, "", "F/", {"-v", "my game", ""}},
        {"a missing folder and another", make_nothing,
         {"kelvane: only the first argument is read; ignored: F/b", not_a_directory_utf_8,
          "kelvane: F/a: No such file or directory"},
         1, not_a_directory_code_page_932, "F/a", {"F/b"}},
    };
    for (const terminal_case& row : rows) {
        check_case(row);
    }
}

// The run() of a child process with standard input, output and error on a new pseudo-terminal, or with output
// and error on a pipe, on a clock that each reading moves on by 300 ms and a width of 200 columns that becomes 40
// from the ninth reading on (the window narrowed during the run). What arrived, and the status.
struct child_run {
    int status = -1;
    std::string bytes;
};

class stepping_clock final : public report_clock {
public:
    [[nodiscard]] std::chrono::steady_clock::time_point now() const override
    {
        ++readings_;
        return std::chrono::steady_clock::time_point{} + readings_ * std::chrono::milliseconds(300);
    }
    [[nodiscard]] int readings() const { return readings_; }

private:
    mutable int readings_ = 0;
};

child_run run_narrowed(const std::string& folder, bool on_terminal)
{
    const test_support::child_output output = test_support::run_child(
        {on_terminal ? test_support::child_streams::terminal : test_support::child_streams::pipe, 0, ""}, [&folder] {
            const stepping_clock clock;
            run_services services;
            services.clock = clock;
            services.columns = [&clock] { return clock.readings() < 9 ? std::size_t{200} : std::size_t{40}; };
            const char* argv[] = {"kelvane", folder.c_str(), nullptr};
            return run(2, argv, services);
        });
    return {output.status, on_terminal ? output.terminal : output.piped};
}

// Ten tracks of tones, titled by their keys.
void write_ten_tracks(const std::string& folder)
{
    std::vector<fixtures::fixture_entry> tracks;
    for (int i = 0; i < 10; ++i) {
        tracks.push_back({"t0" + std::to_string(i) + ".ogg", fixtures::encode_tone(2, 44100, 4000, i + 1)});
    }
    fixtures::write_file(folder + "/th105a.dat", fixtures::make_archive_a("filename,title\n", header_scheme::twister));
    fixtures::write_file(folder + "/th105b.dat", fixtures::make_archive(tracks, header_scheme::twister));
}

TEST(terminal_e2e_test, the_progress_line_follows_a_narrowed_window_in_whole_fields_and_a_pipe_gets_nothing)
{
    const fixtures::scratch_folder shown_folder;
    write_ten_tracks(shown_folder.path());
    const child_run shown = run_narrowed(shown_folder.path(), true);
    EXPECT_EQ(shown.status, 0);

    // Whether the total (the share and the time left) is known at a redraw depends on how far the reading got;
    // every other field, and the width, follows from the clock alone.
    const auto whole_fields = [](std::string line) {
        line.erase(line.find_last_not_of(' ') + 1);
        if (line.starts_with("kelvane: ")) {
            line.erase(0, 9);
        }
        const char* const fields[] = {"#%",           "# of 10 tracks written", "#.# MiB of PCM", "#.# of #.# MiB",
                                      "#.# of ~#.# MiB", "#.# MiB/s",             "# s left"};
        for (std::size_t start = 0; start <= line.size();) {
            const std::size_t end = std::min(line.find(", ", start), line.size());
            const std::string_view text = std::string_view(line).substr(start, end - start);
            if (std::none_of(std::begin(fields), std::end(fields), [&](const char* f) { return matches(text, f); })) {
                return false;
            }
            start = end + 2;
        }
        return true;
    };
    std::vector<std::string> stretches;
    const std::string bytes = shown.bytes;
    for (std::size_t at = bytes.find('\r'); at != std::string::npos; at = bytes.find('\r', at + 1)) {
        const std::size_t end = bytes.find_first_of("\r\n", at + 1);
        if (end == std::string::npos || bytes[end] == '\r') {  // a line of its own ends in a line feed
            stretches.push_back(bytes.substr(at + 1, (end == std::string::npos ? bytes.size() : end) - at - 1));
        }
    }
    std::size_t wide = 0;
    std::size_t narrow = 0;
    bool rate_shown = false;
    for (const std::string& stretch : stretches) {
        if (stretch.find_first_not_of(' ') == std::string::npos) {
            continue;  // an erasure
        }
        EXPECT_TRUE(whole_fields(stretch)) << "not whole fields: \"" << stretch << "\"";
        if (stretch.size() >= 40) {
            EXPECT_EQ(narrow, 0u) << "a line of " << stretch.size() << " after the window narrowed: " << stretch;
            EXPECT_LT(stretch.size(), 200u);
            ++wide;
            rate_shown = rate_shown || stretch.find("MiB/s") != std::string::npos;
        } else {
            ++narrow;
        }
    }
    EXPECT_GE(wide, 3u) << bytes;
    EXPECT_GE(narrow, 3u) << bytes;
    EXPECT_TRUE(rate_shown) << "after the first second the rate: " << bytes;
    std::vector<std::string> screen = screen_lines(bytes);
    for (std::string& line : screen) {
        // What a wide line left past the narrowed width is the terminal's to cut or reflow; this model of the
        // screen keeps it, so a line is read up to the summary's end.
        if (const std::size_t time = line.find(", in "); time != std::string::npos) {
            line = without_time(line.substr(0, line.find(" s", time) + 2));
        }
    }
    EXPECT_EQ(screen, (std::vector<std::string>{"kelvane: 10 tracks written (0.2 MiB), in T s",
                                                with_folder("kelvane: files: F/music.dat and F/titles_th105.txt",
                                                            shown_folder.path())}))
        << "the screen holds the summary alone:\n"
        << bytes;

    const fixtures::scratch_folder piped_folder;
    write_ten_tracks(piped_folder.path());
    const child_run piped = run_narrowed(piped_folder.path(), false);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.bytes, "");
    for (const char* name : {"/music.dat", "/titles_th105.txt"}) {
        EXPECT_EQ(fixtures::read_file(piped_folder.path() + name), fixtures::read_file(shown_folder.path() + name))
            << name;
    }
}

// One long track decoded at one worker in pieces of 4096 frames, on a clock that each reading moves on by 300 ms:
// the line is redrawn as the pieces are decoded, long before the track is written, with a share from its first
// redraw on; into a pipe nothing.
TEST(terminal_e2e_test, the_progress_moves_while_one_long_track_decodes_and_a_pipe_gets_nothing)
{
    const fixtures::scratch_folder folder;
    fixtures::write_file(folder.file("th105a.dat"), fixtures::make_archive_a("filename,title\n", header_scheme::twister));
    fixtures::write_file(folder.file("th105b.dat"),
                         fixtures::make_archive({{"long.ogg", fixtures::encode_tone(2, 44100, 400000, 1)}},
                                                header_scheme::twister));
    const auto convert = [&](test_support::child_streams streams) {
        return test_support::run_child({streams, 0, ""}, [&] {
            setenv("KELVANE_JOBS", "1", 1);
            setenv("KELVANE_SEGMENT_FRAMES", "4096", 1);
            const stepping_clock clock;
            run_services services;
            services.clock = clock;
            services.columns = [] { return std::size_t{120}; };
            const char* argv[] = {"kelvane", folder.path().c_str(), nullptr};
            return run(2, argv, services);
        });
    };
    const test_support::child_output shown = convert(test_support::child_streams::terminal);
    EXPECT_EQ(shown.status, 0);
    std::vector<std::string> redraws;
    for (std::size_t at = shown.terminal.find('\r'); at != std::string::npos; at = shown.terminal.find('\r', at + 1)) {
        const std::size_t end = shown.terminal.find_first_of("\r\n", at + 1);
        const std::string text = shown.terminal.substr(at + 1, end - at - 1);
        if (text.find_first_not_of(' ') != std::string::npos && (end == std::string::npos || shown.terminal[end] == '\r')) {
            redraws.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
        }
    }
    // The redraws before the track is written; the first with a share comes before half of them, and from then
    // on each has one, with the MiB decoded never going back.
    std::size_t before_written = 0;
    std::size_t first_share = SIZE_MAX;
    double last_decoded = 0;
    for (const std::string& line : redraws) {
        if (line.find("0 of 1 track written") == std::string::npos) {
            continue;
        }
        const bool share = matches(line.substr(0, line.find(',')), "kelvane: #%");
        if (share && first_share == SIZE_MAX) {
            first_share = before_written;
        }
        EXPECT_TRUE(share || first_share == SIZE_MAX) << "a share once shown stays: " << line;
        const std::optional<double> decoded = decoded_mib(line);
        ASSERT_TRUE(decoded.has_value()) << line;
        EXPECT_GE(*decoded, last_decoded) << line;
        last_decoded = *decoded;
        ++before_written;
    }
    EXPECT_LT(first_share, before_written / 2) << shown.terminal;
    EXPECT_GT(last_decoded, 0.5) << "the PCM decoded, pieces and all, before the track is written";
    EXPECT_GE(before_written, 10u) << "redrawn as the pieces decode:\n" << shown.terminal;
    const test_support::child_output piped = convert(test_support::child_streams::pipe);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.piped, "");
}

// Refuses the storage of the music list's titles, as a shortage would.
class titles_refused final : public storage_gate {
public:
    bool admit(storage_use use, std::size_t /*bytes*/) const noexcept override { return use != storage_use::titles; }
};

// A list whose titles cannot be kept: a line says so, the tracks are converted under their names, status 1.
TEST(terminal_e2e_test, titles_that_cannot_be_kept_have_their_line)
{
    const fixtures::scratch_folder folder;
    fixtures::write_file(folder.file("th105a.dat"),
                         fixtures::make_archive_a("filename,title\na.ogg,Title A\n", header_scheme::twister));
    write_b_with_a_damaged_track(folder);
    const titles_refused gate;
    run_services services;
    services.gate = gate;
    const terminal_run shown = run_on_terminal({{"LC_ALL", "C.UTF-8"}}, false, {folder.path()}, &services);
    EXPECT_EQ(shown.status, 1);
    std::vector<std::string> screen = screen_lines(shown.terminal);
    for (std::string& line : screen) {
        line = without_time(line);
    }
    const std::vector<std::string> expected = {
        with_folder("kelvane: not enough memory for the music list in F/th105a.dat: each track is titled by its name",
                    folder.path()),
        "kelvane: track b left out: it is not an Ogg Vorbis stream",
        "kelvane: check the game's files, or reinstall the game",
        "kelvane: 2 tracks written (0.0 MiB), 1 left out, in T s",
        with_folder("kelvane: files: F/music.dat and F/titles_th105.txt", folder.path()),
    };
    EXPECT_EQ(screen, expected) << shown.terminal;
    const std::string index = fixtures::read_file(folder.file("titles_th105.txt"));
    EXPECT_NE(index.find(",a\r\n"), std::string::npos) << "track a titled by its name";
    EXPECT_EQ(index.find("Title A"), std::string::npos);
}

// Raises a signal on the coordinator once the given number of tracks are committed, as Ctrl-C, a closed terminal
// or a kill would at that point.
class signal_after_commits final : public conversion_seam {
public:
    signal_after_commits(int signal, std::size_t commits) : signal_(signal), commits_(commits) {}
    void track_committed(std::size_t /*track*/) override
    {
        if (++committed_ == commits_) {
            ::raise(signal_);
        }
    }

private:
    int signal_;
    std::size_t commits_;
    std::size_t committed_ = 0;  // the coordinator's own
};

struct interrupted_run {
    int signal = 0;  // the signal that ended the process; 0 when it exited
    std::string bytes;
};

// run() in a child with standard input, output and error on a new pseudo-terminal, or output and error on a pipe,
// interrupted by the signal after the given number of commits.
interrupted_run run_interrupted(const std::string& folder, int signal, std::size_t commits, bool on_terminal)
{
    const test_support::child_output output = test_support::run_child(
        {on_terminal ? test_support::child_streams::terminal : test_support::child_streams::pipe, terminal_columns, ""},
        [&] {
            setenv("LC_ALL", "C.UTF-8", 1);
            select_text_locale();
            signal_after_commits seam(signal, commits);
            run_services services;
            services.seam = seam;
            const char* argv[] = {"kelvane", folder.c_str(), nullptr};
            return run(2, argv, services);
        });
    EXPECT_NE(output.signal, 0) << "exited with " << output.status;
    return {output.signal, on_terminal ? output.terminal : output.piped};
}

// A signal after the Nth commit: no further line, music.dat cut to the tracks listed, at a terminal one line that
// says so and nothing else, into a pipe no byte; then the process ends by the signal itself.
TEST(terminal_e2e_test, an_interrupted_run_keeps_whole_files_says_so_and_ends_by_its_signal)
{
    const fixtures::scratch_folder complete_folder;
    write_ten_tracks(complete_folder.path());
    ASSERT_EQ(test_support::run_kelvane({complete_folder.path()}).status, 0);
    const std::string complete_music = fixtures::read_file(complete_folder.file("music.dat"));
    const std::string complete_index = fixtures::read_file(complete_folder.file("titles_th105.txt"));
    ASSERT_EQ(complete_music.size(), 10u * 16000);

    const struct {
        int signal;
        std::size_t commits;
    } rows[] = {{SIGINT, 3}, {SIGTERM, 1}, {SIGHUP, 9}};
    for (const auto& row : rows) {
        for (const bool on_terminal : {true, false}) {
            SCOPED_TRACE(std::string(strsignal(row.signal)) + " after " + std::to_string(row.commits) +
                         (on_terminal ? " commits, at a terminal" : " commits, into a pipe"));
            const fixtures::scratch_folder folder;
            write_ten_tracks(folder.path());
            const interrupted_run shown = run_interrupted(folder.path(), row.signal, row.commits, on_terminal);
            EXPECT_EQ(shown.signal, row.signal);
            if (on_terminal) {
                EXPECT_EQ(screen_lines(shown.bytes),
                          std::vector<std::string>{"kelvane: interrupted: titles_th105.txt lists " +
                                                   std::to_string(row.commits) +
                                                   " of 10 tracks; run again to convert them all"})
                    << shown.bytes;
                expect_clean_progress(shown.bytes, "interrupted");
            } else {
                EXPECT_EQ(shown.bytes, "") << "a pipe gets no byte";
            }
            std::size_t index_end = 0;
            for (std::size_t line = 0; line <= row.commits; ++line) {
                index_end = complete_index.find("\r\n", index_end) + 2;
            }
            EXPECT_EQ(fixtures::read_file(folder.file("titles_th105.txt")), complete_index.substr(0, index_end))
                << "the header and the lines of the tracks committed, whole";
            EXPECT_TRUE(fixtures::read_file(folder.file("music.dat")) == complete_music.substr(0, row.commits * 16000))
                << "music.dat is exactly the PCM of the tracks listed";
        }
    }
}

// A file system of room blocks of 4 KiB that holds music.dat alone; writes past its room fail with ENOSPC.
class filling_music_writer final : public output_writer {
public:
    explicit filling_music_writer(std::uint64_t room_bytes) : room_(room_bytes) {}
    platform::transfer_result write_at(int descriptor, const void* bytes, std::size_t count,
                                       std::uint64_t offset) const override
    {
        const std::lock_guard lock(mutex_);
        const std::uint64_t fits = offset >= room_ ? 0 : std::min<std::uint64_t>(count, room_ - offset);
        if (fits == 0) {
            return {0, true, ENOSPC};
        }
        return output_writer::write_at(descriptor, bytes, static_cast<std::size_t>(fits), offset);
    }

private:
    std::uint64_t room_;
    mutable std::mutex mutex_;  // one write at a time, as the room is counted
};

// A full disk: the failure first, with what music.dat needed and what the disk had free, then what it left out,
// then the summary.
TEST(terminal_e2e_test, a_full_disk_is_told_first_with_what_the_run_needed_and_what_was_free)
{
    const fixtures::scratch_folder folder;
    write_a_with_list(folder);
    fixtures::write_file(folder.file("th105b.dat"),
                         fixtures::make_archive({{"a.ogg", fixtures::encode_tone(2, 44100, 100000, 1)},
                                                 {"b.ogg", fixtures::encode_tone(2, 44100, 200000, 2)}},
                                                header_scheme::twister));
    const filling_music_writer writer(150 * 4096);
    run_services services;
    services.writer = writer;
    services.free_space = [](const platform::system_path&) {
        return platform::free_space{true, 215000, "/mnt"};
    };
    // 1200000 bytes of PCM in all, 400000 kept, 215000 free: 585000 more (0.6 MiB). At one worker track b may not
    // be laid out yet when the disk fills: its PCM is then judged from its entry.
    for (const char* jobs : {"4", "1"}) {
        for (const bool piped : {false, true}) {
            SCOPED_TRACE(std::string("KELVANE_JOBS=") + jobs + (piped ? ", output piped" : ""));
            const terminal_run shown = run_on_terminal({{"LC_ALL", "C.UTF-8"}, {"KELVANE_JOBS", jobs}}, piped,
                                                       {folder.path()}, &services);
            EXPECT_EQ(shown.status, 1);
            EXPECT_EQ(shown.piped, "") << "a pipe gets none of it";
            std::vector<std::string> screen = screen_lines(shown.terminal);
            for (std::string& line : screen) {
                line = without_time(line);
            }
            ASSERT_EQ(screen.size(), 5u) << shown.terminal;
            EXPECT_EQ(screen[0], with_folder("kelvane: cannot write F/music.dat: No space left on device", folder.path()));
            const std::string exact =
                "kelvane: 1 track kept (0.4 MiB); music.dat needs 0.6 MiB more than the 0.2 MiB free on /mnt";
            EXPECT_TRUE(screen[1] == exact ||
                        (std::string_view(jobs) == "1" &&
                         matches(screen[1], "kelvane: 1 track kept (0.4 MiB); music.dat needs about 0.# MiB more "
                                            "than the 0.2 MiB free on /mnt")))
                << screen[1];
            const std::vector<std::string> rest = {
                "kelvane: track b and every later one left out: music.dat could not be written",
                "kelvane: 1 track written (0.4 MiB), 1 left out, in T s",
                with_folder("kelvane: files: F/music.dat and F/titles_th105.txt", folder.path()),
            };
            EXPECT_EQ(std::vector<std::string>(screen.begin() + 2, screen.end()), rest) << shown.terminal;
            EXPECT_EQ(fixtures::read_file(folder.file("music.dat")).size(), 400000u) << "track a alone";
        }
        // Standard error into a pipe: not a byte of it, the same files and status.
        const test_support::child_output piped = test_support::run_child(
            {test_support::child_streams::pipe, 0, ""}, [&] {
                setenv("LC_ALL", "C.UTF-8", 1);
                setenv("KELVANE_JOBS", jobs, 1);
                select_text_locale();
                const char* argv[] = {"kelvane", folder.path().c_str(), nullptr};
                return run(2, argv, services);
            });
        EXPECT_EQ(piped.status, 1);
        EXPECT_EQ(piped.piped, "");
        EXPECT_EQ(fixtures::read_file(folder.file("music.dat")).size(), 400000u) << "track a alone";
    }
}

using test_support::filling_index_writer;

// An index that fills in its third line: the failure names the index, then the tracks it left out, and the
// summary counts what the files hold.
TEST(terminal_e2e_test, an_index_that_fills_stops_the_run_and_the_summary_counts_what_the_files_hold)
{
    const fixtures::scratch_folder folder;
    write_ten_tracks(folder.path());
    const std::size_t header = index_header.size() + 2;
    const filling_index_writer writer(header + 2 * std::string("00000000,00000000,00003e80,t00\r\n").size() + 7);
    run_services services;
    services.writer = writer;
    const terminal_run shown = run_on_terminal({{"LC_ALL", "C.UTF-8"}}, true, {folder.path()}, &services);
    EXPECT_EQ(shown.status, 1);
    EXPECT_EQ(shown.piped, "");
    std::vector<std::string> screen = screen_lines(shown.terminal);
    for (std::string& line : screen) {
        line = without_time(line);
    }
    const std::vector<std::string> expected = {
        with_folder("kelvane: cannot write F/titles_th105.txt: No space left on device", folder.path()),
        "kelvane: track t02 and every later one left out: titles_th105.txt could not be written",
        "kelvane: 2 tracks written (0.0 MiB), 8 left out, in T s",
        with_folder("kelvane: files: F/music.dat and F/titles_th105.txt", folder.path()),
    };
    EXPECT_EQ(screen, expected) << shown.terminal;
    EXPECT_EQ(fixtures::read_file(folder.file("music.dat")).size(), 2u * 16000) << "the PCM of the tracks listed";
    const std::string index = fixtures::read_file(folder.file("titles_th105.txt"));
    EXPECT_EQ(index.size(), header + 2 * std::string("00000000,00000000,00003e80,t00\r\n").size());
}

// A folder that another run holds (its lock taken here, as a run takes it): one line, and nothing changes.
TEST(terminal_e2e_test, a_folder_being_converted_is_told_in_one_line_and_left_as_it_is)
{
    const fixtures::scratch_folder folder;
    write_ten_tracks(folder.path());
    fixtures::write_file(folder.file("music.dat"), "the other run's");
    platform::folder_lock other_run;
    ASSERT_EQ(platform::lock_folder({L"", folder.path()}, -1, other_run), platform::lock_state::held);
    const terminal_run shown = run_on_terminal({{"LC_ALL", "C.UTF-8"}}, false, {folder.path()});
    EXPECT_EQ(shown.status, 1);
    EXPECT_EQ(shown.terminal,
              "kelvane: " + folder.path() + ": another kelvane is converting this folder; wait for it to finish\n");
    EXPECT_EQ(fixtures::read_file(folder.file("music.dat")), "the other run's");
    EXPECT_FALSE(std::filesystem::exists(folder.file("titles_th105.txt")));
}

}  // namespace
}  // namespace kelvane
