// kelvane_bench_run: times kelvane at the default worker count and at one worker against the decode-only limit,
// the parallel decode limit and oggdec, alternating them round by round, and checks kelvane's PCM against
// oggdec's decode of each track on its own, the files of both kelvane runs against each other and the parallel
// limit's output against kelvane's music.dat.
//   kelvane_bench_run ROUNDS KELVANE DECODE_ONLY PARALLEL GAME_FOLDER SCRATCH_FOLDER TRACK.ogg...
// Each child is measured by wait4 on that child alone: wall time, user + system CPU time and peak RSS.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tools/bench/memory_track.h"

namespace {

struct measurement {
    double wall_seconds = 0;
    double cpu_seconds = 0;
    double peak_rss_mib = 0;
};

struct program {
    std::string name;
    std::vector<std::string> command;
    std::vector<std::string> outputs;  // removed before every run of any program
    std::string jobs;                  // KELVANE_JOBS in the child's environment; empty: not set at all
    std::vector<std::string> kept;     // where the outputs of the last round's run are moved for the checks
    std::uint64_t output_bytes = 0;    // when not 0, the size that the first output must have after a run
    std::vector<measurement> runs;
};

// A track of the set: its key (the file name without extension), its file's size and its PCM size.
struct track_size {
    std::string key;
    std::string path;
    std::uint64_t entry_bytes = 0;
    std::uint64_t pcm_bytes = 0;
};

double seconds_of(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Forks and execs command with standard output on /dev/null and KELVANE_JOBS set to jobs (or removed when
// jobs is empty); true when it exits with status 0.
bool run_measured(const std::vector<std::string>& command, const std::string& jobs, measurement& result)
{
    std::vector<char*> arguments;
    for (const std::string& argument : command) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        const int null_output = open("/dev/null", O_WRONLY);
        if (null_output >= 0) {
            dup2(null_output, STDOUT_FILENO);
        }
        // The runner has one thread, so the environment can be changed between fork and exec.
        if (jobs.empty() ? unsetenv("KELVANE_JOBS") != 0 : setenv("KELVANE_JOBS", jobs.c_str(), 1) != 0) {
            _exit(127);
        }
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    pid_t waited = 0;
    do {
        waited = wait4(child, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    const auto end = std::chrono::steady_clock::now();
    if (waited != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return false;
    }
    result.wall_seconds = std::chrono::duration<double>(end - start).count();
    result.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    result.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median over rounds of the ratio of a's run to b's run of the same round.
double median_ratio(const program& a, const program& b, double measurement::*field)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.runs.size(); ++i) {
        ratios.push_back(a.runs[i].*field / b.runs[i].*field);
    }
    return median(ratios);
}

double median_of(const program& p, double measurement::*field)
{
    std::vector<double> values;
    for (const measurement& run : p.runs) {
        values.push_back(run.*field);
    }
    return median(values);
}

double largest_of(const program& p, double measurement::*field)
{
    double largest = 0;
    for (const measurement& run : p.runs) {
        largest = std::max(largest, run.*field);
    }
    return largest;
}

std::uint64_t file_size(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

std::string stem_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.substr(0, name.find_last_of('.'));
}

// Every track's sizes, its PCM as vorbisfile counts it from the stream.
bool measure_tracks(const std::vector<std::string>& paths, std::vector<track_size>& sizes)
{
    std::vector<track_size> measured;
    for (const std::string& path : paths) {
        kelvane::bench::memory_track track;
        if (!track.load(path.c_str())) {
            std::fprintf(stderr, "kelvane_bench_run: cannot open %s\n", path.c_str());
            return false;
        }
        measured.push_back({stem_of(path), path, track.entry_bytes(), track.pcm_bytes()});
    }
    sizes = std::move(measured);
    return true;
}

// The peak RSS that kelvane may reach with workers workers: 32 MiB beside the entry and the PCM of the
// workers + 1 largest tracks, the most that it holds at once.
struct rss_bound {
    std::size_t tracks = 0;
    std::uint64_t entry_bytes = 0;
    std::uint64_t pcm_bytes = 0;
    double mib = 0;
};

rss_bound bound_for(std::vector<track_size> sizes, std::size_t workers)
{
    std::sort(sizes.begin(), sizes.end(), [](const track_size& a, const track_size& b) {
        return a.entry_bytes + a.pcm_bytes > b.entry_bytes + b.pcm_bytes;
    });
    rss_bound bound;
    bound.tracks = std::min(workers + 1, sizes.size());
    for (std::size_t i = 0; i < bound.tracks; ++i) {
        bound.entry_bytes += sizes[i].entry_bytes;
        bound.pcm_bytes += sizes[i].pcm_bytes;
    }
    bound.mib = 32 + static_cast<double>(bound.entry_bytes + bound.pcm_bytes) / (1024.0 * 1024.0);
    return bound;
}

// One line of the index: where the track starts in music.dat and whose it is.
struct index_line {
    std::uint64_t offset = 0;
    std::string title;
};

bool read_index(const std::string& path, std::vector<index_line>& lines)
{
    std::ifstream in(path, std::ios_base::binary);
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {
            header = false;
            continue;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() < 27 || line[8] != ',' || line[17] != ',' || line[26] != ',') {
            return false;
        }
        lines.push_back({std::strtoull(line.substr(0, 8).c_str(), nullptr, 16), line.substr(27)});
    }
    return !header;
}

// True when the length bytes of a from offset equal the first length bytes of b.
bool same_prefix(const std::string& a, std::uint64_t offset, const std::string& b, std::uint64_t length)
{
    std::ifstream in_a(a, std::ios_base::binary);
    std::ifstream in_b(b, std::ios_base::binary);
    in_a.seekg(static_cast<std::streamoff>(offset));
    std::vector<char> block_a(1 << 20);
    std::vector<char> block_b(1 << 20);
    while (length != 0) {
        const auto step = static_cast<std::streamsize>(std::min<std::uint64_t>(length, block_a.size()));
        in_a.read(block_a.data(), step);
        in_b.read(block_b.data(), step);
        if (in_a.gcount() != step || in_b.gcount() != step ||
            std::memcmp(block_a.data(), block_b.data(), static_cast<std::size_t>(step)) != 0) {
            return false;
        }
        length -= static_cast<std::uint64_t>(step);
    }
    return true;
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat info_a{};
    struct stat info_b{};
    return stat(a.c_str(), &info_a) == 0 && stat(b.c_str(), &info_b) == 0 && info_a.st_size == info_b.st_size &&
           same_prefix(a, 0, b, static_cast<std::uint64_t>(info_a.st_size));
}

void remove_outputs(const std::vector<program>& programs)
{
    for (const program& p : programs) {
        for (const std::string& output : p.outputs) {
            unlink(output.c_str());
        }
    }
    // Nothing of an earlier run is left to write back while the next one is timed.
    sync();
}

// Moves the outputs of p's run to where the checks after the rounds find them.
bool keep_outputs(const program& p)
{
    for (std::size_t i = 0; i < p.kept.size(); ++i) {
        if (rename(p.outputs[i].c_str(), p.kept[i].c_str()) != 0) {
            std::fprintf(stderr, "kelvane_bench_run: cannot move %s to %s\n", p.outputs[i].c_str(),
                         p.kept[i].c_str());
            return false;
        }
    }
    return true;
}

const char* verdict(bool met)
{
    return met ? "met" : "NOT met";
}

// The oggdec ratio is a target only on a machine of the size it was set for; with fewer cores the decode of
// the longest track is a larger share of the parallel run, so the ratio says nothing about kelvane.
constexpr unsigned oggdec_target_cores = 15;

// The load average of the machine, which other work may share: a run beside a busy one is slower.
std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    if (!(in >> one >> five >> fifteen)) {
        return "unknown";
    }
    return one + " " + five + " " + fifteen;
}

void print_rss(const program& p, int rounds, const rss_bound& bound)
{
    constexpr double mib = 1024.0 * 1024.0;
    const double peak = largest_of(p, &measurement::peak_rss_mib);
    std::printf("%s peak RSS (largest of %d runs) %.1f MiB; bound %.1f MiB = 32 MiB + entry %.1f MiB + PCM %.1f MiB "
                "of the %zu largest tracks: %s\n",
                p.name.c_str(), rounds, peak, bound.mib, static_cast<double>(bound.entry_bytes) / mib,
                static_cast<double>(bound.pcm_bytes) / mib, bound.tracks, verdict(peak <= bound.mib));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 8) {
        std::fputs("usage: kelvane_bench_run ROUNDS KELVANE DECODE_ONLY PARALLEL GAME_FOLDER SCRATCH_FOLDER "
                   "TRACK.ogg...\n",
                   stderr);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const std::string game = argv[5];
    const std::string scratch = argv[6];
    const std::vector<std::string> tracks(argv + 7, argv + argc);
    const std::string music = game + "/music.dat";
    const std::string index = game + "/titles_th105.txt";
    const std::string parallel_output = scratch + "/parallel.raw";
    const std::string oggdec_output = scratch + "/oggdec.raw";
    const std::vector<std::string> oggdec = {"oggdec", "-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o"};
    if (rounds < 1) {
        std::fputs("kelvane_bench_run: ROUNDS must be at least 1\n", stderr);
        return 2;
    }
    std::vector<track_size> sizes;
    if (!measure_tracks(tracks, sizes)) {
        return 1;
    }
    std::uint64_t vorbis_bytes = 0;
    std::uint64_t pcm_bytes = 0;
    for (const track_size& size : sizes) {
        vorbis_bytes += size.entry_bytes;
        pcm_bytes += size.pcm_bytes;
    }
    // The children inherit the runner's affinity mask, so they count the same CPUs.
    const unsigned cores = kelvane::bench::count_usable_cpus();
    const std::size_t default_workers = std::min<std::size_t>(cores, tracks.size());
    const std::string workers_text = std::to_string(default_workers);

    // In the order of each round.
    std::vector<program> programs(5);
    programs[0] = {"decode-only", {argv[3]}, {}, "", {}, 0, {}};
    programs[1] = {"parallel limit P=" + workers_text,
                   {argv[4], parallel_output},
                   {parallel_output},
                   "",
                   {scratch + "/parallel-kept.raw"},
                   pcm_bytes,
                   {}};
    programs[2] = {"oggdec to a file", oggdec, {oggdec_output}, "", {}, 0, {}};
    programs[3] = {"kelvane default P",
                   {argv[2], game},
                   {music, index},
                   "",
                   {scratch + "/music-default.dat", scratch + "/titles-default.txt"},
                   0,
                   {}};
    programs[4] = {"kelvane P=1",
                   {argv[2], game},
                   {music, index},
                   "1",
                   {scratch + "/music-1.dat", scratch + "/titles-1.txt"},
                   0,
                   {}};
    programs[0].command.insert(programs[0].command.end(), tracks.begin(), tracks.end());
    programs[1].command.insert(programs[1].command.end(), tracks.begin(), tracks.end());
    programs[2].command.push_back(oggdec_output);
    programs[2].command.insert(programs[2].command.end(), tracks.begin(), tracks.end());
    const program& limit = programs[0];
    const program& parallel = programs[1];
    const program& reference = programs[2];
    const program& tool = programs[3];
    const program& tool_alone = programs[4];

    for (const program& p : programs) {
        for (const std::string& kept : p.kept) {
            unlink(kept.c_str());
        }
    }
    const std::string load_before = load_average();
    for (int round = 1; round <= rounds; ++round) {
        for (program& p : programs) {
            remove_outputs(programs);
            measurement run;
            if (!run_measured(p.command, p.jobs, run)) {
                std::fprintf(stderr, "kelvane_bench_run: %s failed\n", p.name.c_str());
                return 1;
            }
            if (p.output_bytes != 0 && file_size(p.outputs[0]) != p.output_bytes) {
                std::fprintf(stderr, "kelvane_bench_run: %s wrote %llu bytes, not %llu\n", p.name.c_str(),
                             static_cast<unsigned long long>(file_size(p.outputs[0])),
                             static_cast<unsigned long long>(p.output_bytes));
                return 1;
            }
            if (round == rounds && !keep_outputs(p)) {
                return 1;
            }
            p.runs.push_back(run);
            std::fprintf(stderr, "round %d/%d  %-22s wall %7.2f s  CPU %7.2f s  peak RSS %7.1f MiB\n", round,
                         rounds, p.name.c_str(), run.wall_seconds, run.cpu_seconds, run.peak_rss_mib);
        }
    }
    const std::string load_after = load_average();
    remove_outputs(programs);

    // The byte check: each track's PCM in the default run's music.dat against oggdec's decode of that track
    // alone.
    const std::string& checked_music = tool.kept[0];
    const std::string& checked_index = tool.kept[1];
    std::map<std::string, std::string> track_of_key;
    for (const track_size& size : sizes) {
        track_of_key[size.key] = size.path;
    }
    std::vector<index_line> lines;
    const std::uint64_t music_bytes = file_size(checked_music);
    if (!read_index(checked_index, lines)) {
        std::fputs("kelvane_bench_run: the index cannot be read\n", stderr);
        return 1;
    }
    std::size_t equal = 0;
    std::string longer_notes;
    const std::string check_output = scratch + "/check.raw";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto found = track_of_key.find(lines[i].title);
        const std::uint64_t end = i + 1 < lines.size() ? lines[i + 1].offset : music_bytes;
        const std::uint64_t length = end - lines[i].offset;
        if (found == track_of_key.end()) {
            std::fprintf(stderr, "byte check: %s is no track of the set\n", lines[i].title.c_str());
            continue;
        }
        std::vector<std::string> command = oggdec;
        command.push_back(check_output);
        command.push_back(found->second);
        unlink(check_output.c_str());
        measurement ignored;
        const bool decoded = run_measured(command, "", ignored);
        const std::uint64_t alone = file_size(check_output);
        if (decoded && alone >= length && same_prefix(checked_music, lines[i].offset, check_output, length)) {
            ++equal;
        } else {
            std::fprintf(stderr, "byte check: %s differs\n", lines[i].title.c_str());
        }
        if (alone > length) {
            longer_notes += "  " + lines[i].title + ": oggdec decodes " + std::to_string((alone - length) / 4) +
                            " frames past the length that the stream claims\n";
        }
    }
    unlink(check_output.c_str());
    const bool same_music = same_file(tool.kept[0], tool_alone.kept[0]);
    const bool same_index = same_file(tool.kept[1], tool_alone.kept[1]);
    // The limit does the same work as kelvane only if it writes the same bytes.
    const bool same_as_limit = same_file(parallel.kept[0], tool.kept[0]);
    for (const program& p : programs) {
        for (const std::string& kept : p.kept) {
            unlink(kept.c_str());
        }
    }

    const double to_parallel = median_ratio(tool, parallel, &measurement::wall_seconds);
    const double to_oggdec = median_ratio(tool, reference, &measurement::wall_seconds);
    const double alone_to_limit = median_ratio(tool_alone, limit, &measurement::wall_seconds);

    std::printf("\n%zu tracks, %.1f MB of Vorbis, %.1f MB of PCM; %d rounds of decode-only, parallel limit, oggdec, "
                "kelvane at the default P and at P=1\n",
                tracks.size(), static_cast<double>(vorbis_bytes) / 1e6, static_cast<double>(pcm_bytes) / 1e6,
                rounds);
    std::printf("cores the process may run on (sched_getaffinity): %u; default P = %zu (the cores, at most the "
                "tracks)\n",
                cores, default_workers);
    std::printf("load average of the machine (1, 5, 15 min) before the rounds: %s; after: %s\n",
                load_before.c_str(), load_after.c_str());
    std::printf("%-24s %10s %10s %14s %14s\n", "median of runs", "wall s", "CPU s", "PCM MB/s", "peak RSS MiB");
    for (const program& p : programs) {
        std::printf("%-24s %10.2f %10.2f %14.1f %14.1f\n", p.name.c_str(), median_of(p, &measurement::wall_seconds),
                    median_of(p, &measurement::cpu_seconds),
                    static_cast<double>(pcm_bytes) / 1e6 / median_of(p, &measurement::wall_seconds),
                    median_of(p, &measurement::peak_rss_mib));
    }
    std::printf("%-30s %8s %8s\n", "median of pair ratios", "wall", "CPU");
    std::printf("%-30s %8.3f %8.3f   target wall <= 1.15 (%u cores): %s\n", "kelvane / parallel limit",
                to_parallel, median_ratio(tool, parallel, &measurement::cpu_seconds), cores,
                verdict(to_parallel <= 1.15));
    std::printf("%-30s %8.3f %8.3f   target wall <= 0.25 on %u cores (here %u): %s\n", "kelvane / oggdec", to_oggdec,
                median_ratio(tool, reference, &measurement::cpu_seconds), oggdec_target_cores, cores,
                cores >= oggdec_target_cores ? verdict(to_oggdec <= 0.25) : "no target on fewer cores");
    // The floor that any conversion of whole tracks shares: no target, it shows what the oggdec ratio can reach.
    std::printf("%-30s %8.3f %8.3f   no target (the floor of whole-track decoding)\n", "parallel limit / oggdec",
                median_ratio(parallel, reference, &measurement::wall_seconds),
                median_ratio(parallel, reference, &measurement::cpu_seconds));
    std::printf("%-30s %8.3f %8.3f   target wall <= 1.15 (%u cores): %s\n", "kelvane P=1 / decode-only",
                alone_to_limit, median_ratio(tool_alone, limit, &measurement::cpu_seconds), cores,
                verdict(alone_to_limit <= 1.15));
    print_rss(tool, rounds, bound_for(sizes, default_workers));
    print_rss(tool_alone, rounds, bound_for(sizes, 1));
    const bool all_equal = equal == tracks.size() && lines.size() == tracks.size();
    std::printf("byte check: %zu of %zu tracks in music.dat (default P) equal the start of oggdec's own decode "
                "(%zu indexed): %s\n%s",
                equal, tracks.size(), lines.size(), verdict(all_equal), longer_notes.c_str());
    std::printf("P=1 against default P: music.dat %s, titles_th105.txt %s: %s\n", same_music ? "identical" : "DIFFERS",
                same_index ? "identical" : "DIFFERS", verdict(same_music && same_index));
    std::printf("parallel limit's output against music.dat (default P): %s: %s\n",
                same_as_limit ? "identical" : "DIFFERS", verdict(same_as_limit));
    return all_equal && same_music && same_index && same_as_limit ? 0 : 1;
}
