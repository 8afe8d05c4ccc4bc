// The benchmark's runner on a small game of tones: what each kelvane run is given in its environment, and the
// byte checks that fail the run when any kelvane run writes other files than the default run; the floor's runner:
// a row for each P, each kelvane run at its P, and a failed run failing it.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_binary.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/scratch_folder.h"
#include "tools/fixtures/vorbis_encoder.h"

namespace kelvane {
namespace {

using test_support::run_program;
using test_support::run_result;

unsigned usable_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 0;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool has_line(const std::string& text, const std::string& line)
{
    const auto lines = lines_of(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class bench_runner_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (usable_cpus() < 4) {
            GTEST_SKIP() << "the run on four CPUs needs four";
        }
        ASSERT_EQ(mkdir(folder_.file("game").c_str(), 0777), 0);
        ASSERT_EQ(mkdir(folder_.file("scratch").c_str(), 0777), 0);
        const long frames[] = {30000, 70000, 11025};
        for (int i = 0; i < 3; ++i) {
            tracks_.push_back(folder_.file("tone_" + std::to_string(i) + ".ogg"));
            fixtures::write_file(tracks_.back(), fixtures::encode_tone(2, 44100, frames[i], i + 1));
        }
        std::vector<std::string> pack = {KELVANE_BENCH_PACK, folder_.file("game")};
        pack.insert(pack.end(), tracks_.begin(), tracks_.end());
        ASSERT_EQ(run_program(pack).status, 0);
    }

    // A stand-in for kelvane: the shell text runs after the real binary has converted the folder ("$1").
    std::string write_stand_in(const std::string& after)
    {
        const std::string path = folder_.file("kelvane_stand_in");
        fixtures::write_file(path, "#!/bin/sh\n\"" + std::string(test_support::kelvane_binary()) +
                                       "\" \"$@\" || exit $?\n" + after + "\n");
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
        return path;
    }

    run_result run_bench(const std::string& kelvane, const std::vector<std::string>& environment = {})
    {
        std::vector<std::string> command = {KELVANE_BENCH_RUN, "1", kelvane, KELVANE_BENCH_DECODE,
                                            KELVANE_BENCH_PARALLEL, folder_.file("game"), folder_.file("scratch")};
        command.insert(command.end(), tracks_.begin(), tracks_.end());
        return run_program(command, environment);
    }

    fixtures::scratch_folder folder_;
    std::vector<std::string> tracks_;
};

// The line that the runner prints for a kelvane run's files against the default run's.
std::string comparison_line(std::string run, bool same_music, bool same_index)
{
    run.resize(26, ' ');
    return run + " against default P: music.dat " + (same_music ? "identical" : "DIFFERS") +
           ", titles_th105.txt " + (same_index ? "identical" : "DIFFERS") + ": " +
           (same_music && same_index ? "met" : "NOT met");
}

TEST_F(bench_runner_test, every_run_of_the_real_binary_passes_the_byte_checks)
{
    const auto result = run_bench(test_support::kelvane_binary());
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(has_line(result.out, "byte check: 3 of 3 tracks in music.dat (default P) equal the start of "
                                     "oggdec's own decode (3 indexed): met"))
        << result.out;
    std::vector<std::string> compared = {"kelvane P=4 (taskset)", "kelvane P=1"};
    for (int shift = 16; shift <= 22; ++shift) {
        compared.push_back("kelvane pieces 2^" + std::to_string(shift));
    }
    for (const std::string& run : compared) {
        EXPECT_TRUE(has_line(result.out, comparison_line(run, true, true))) << run << "\n" << result.out;
    }
    EXPECT_TRUE(has_line(result.out, "parallel limit's output against music.dat (default P): identical: met"))
        << result.out;
    EXPECT_NE(result.out.find("chosen default piece size: 2^"), std::string::npos) << result.out;
    // Both decode-only limits ran, each on its line of medians, and their ratio is printed among the others.
    const auto lines = lines_of(result.out);
    const auto starts_one_line = [&](std::string name, std::size_t width) {
        name.resize(width, ' ');
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.rfind(name + " ", 0) == 0; }) == 1;
    };
    EXPECT_TRUE(starts_one_line("decode-only", 26)) << result.out;
    EXPECT_TRUE(starts_one_line("decode-only by ov_read", 26)) << result.out;
    EXPECT_TRUE(starts_one_line("decode-only / decode-only by ov_read", 38)) << result.out;
}

// Each run gets KELVANE_JOBS and KELVANE_SEGMENT_FRAMES from the runner alone, whatever the runner's own
// environment holds; the run at P = 4 follows an affinity mask of four CPUs.
TEST_F(bench_runner_test, each_kelvane_run_gets_its_own_settings)
{
    const std::string log = folder_.file("settings.log");
    const std::string stand_in = write_stand_in("echo \"${KELVANE_JOBS-unset} ${KELVANE_SEGMENT_FRAMES-unset} "
                                                "$(nproc)\" >> \"" + log + "\"");
    const auto result = run_bench(stand_in, {"KELVANE_JOBS=7", "KELVANE_SEGMENT_FRAMES=12345"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;

    const std::string cpus = std::to_string(usable_cpus());
    std::vector<std::string> expected = {"unset unset " + cpus, "unset unset 4", "1 unset " + cpus};
    for (int shift = 16; shift <= 22; ++shift) {
        expected.push_back("unset " + std::to_string(1L << shift) + " " + cpus);
    }
    std::vector<std::string> seen = lines_of(fixtures::read_file(log));
    std::sort(expected.begin(), expected.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, expected);
}

// Files that differ at one run fail the benchmark, and the line of that run alone says so.
TEST_F(bench_runner_test, a_run_that_writes_other_bytes_fails_the_check)
{
    struct case_row {
        const char* run;
        const char* condition;  // when the stand-in adds a byte to the file
        bool music;             // the file is music.dat, else titles_th105.txt
    };
    const case_row rows[] = {
        {"kelvane pieces 2^20", "[ \"${KELVANE_SEGMENT_FRAMES-}\" = 1048576 ]", true},
        {"kelvane P=4 (taskset)", "[ \"$(nproc)\" = 4 ]", false},
        {"kelvane P=1", "[ \"${KELVANE_JOBS-}\" = 1 ]", true},
    };
    for (const case_row& row : rows) {
        if (std::string(row.run) == "kelvane P=4 (taskset)" && usable_cpus() == 4) {
            continue;  // the default run has four CPUs as well
        }
        const std::string file = row.music ? "music.dat" : "titles_th105.txt";
        const std::string stand_in =
            write_stand_in(std::string("if ") + row.condition + "; then printf x >> \"$1/" + file + "\"; fi");
        const auto result = run_bench(stand_in);
        EXPECT_EQ(result.status, 1) << row.run << "\n" << result.out << result.err;
        EXPECT_TRUE(has_line(result.out, comparison_line(row.run, !row.music, row.music)))
            << row.run << "\n" << result.out;
        const auto lines = lines_of(result.out);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) {
                                    return line.find("against default P:") != std::string::npos &&
                                           line.find("NOT met") != std::string::npos;
                                }),
                  1)
            << row.run << "\n" << result.out;
    }
}

// The floor's table: one row a P, each kelvane run given KELVANE_JOBS=P alone; a kelvane that fails fails it.
TEST_F(bench_runner_test, the_floors_table_has_a_row_for_each_p_and_fails_with_a_failed_run)
{
    const std::string seen = folder_.file("jobs_seen");
    const auto run_floor = [&](const std::string& kelvane) {
        std::vector<std::string> command = {KELVANE_BENCH_FLOOR, "1", kelvane, KELVANE_BENCH_DECODE,
                                            folder_.file("game"), "1,2"};
        command.insert(command.end(), tracks_.begin(), tracks_.end());
        return run_program(command, {"KELVANE_JOBS=9"});
    };
    const auto result = run_floor(write_stand_in("echo \"$KELVANE_JOBS\" >> \"" + seen + "\""));
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(fixtures::read_file(seen), "1\n2\n");
    const auto lines = lines_of(result.out);
    for (const std::string p : {"   1 ", "   2 "}) {
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(p, 0) == 0; }),
                  1)
            << p << "\n" << result.out;
    }
    EXPECT_NE(run_floor(write_stand_in("exit 1")).status, 0);
}

}  // namespace
}  // namespace kelvane
