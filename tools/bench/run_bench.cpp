// kelvane_bench_run: times kelvane at the default worker count, on four CPUs and at one worker against the
// decode-only limit (packed as kelvane packs, and by ov_read), the parallel decode limit and oggdec, alternating them round by round; sweeps the piece
// size (KELVANE_SEGMENT_FRAMES) at the default worker count; and checks kelvane's PCM against oggdec's decode of
// each track on its own, the files of every other kelvane run against the default run's and the parallel limit's
// output against kelvane's music.dat.
//   kelvane_bench_run ROUNDS KELVANE DECODE_ONLY PARALLEL GAME_FOLDER SCRATCH_FOLDER TRACK.ogg...
// Each child is measured by wait4 on that child alone: wall time, user + system CPU time and peak RSS.
#include <sched.h>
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

#include "tools/bench/child_run.h"
#include "tools/bench/memory_track.h"

namespace {

using kelvane::bench::child_settings;
using kelvane::bench::exited_well;
using kelvane::bench::measurement;
using kelvane::bench::median;
using kelvane::bench::run_measured;
using kelvane::bench::start_child;

struct program {
    std::string name;
    std::vector<std::string> command;
    std::vector<std::string> outputs;  // the first is the PCM file; kelvane's second is its index
    child_settings settings;
    std::vector<std::string> kept;     // where the outputs of the last round's run are moved for the checks
    std::uint64_t output_bytes = 0;    // when not 0, the size that the first output must have after a run
    bool compared = false;             // the last round's files are compared with the default run's
    bool same_music = false;           // what that comparison found
    bool same_index = false;
    std::vector<measurement> runs;
};

// A track of the set: its key (the file name without extension), its file's size and its PCM size.
struct track_size {
    std::string key;
    std::string path;
    std::uint64_t entry_bytes = 0;
    std::uint64_t pcm_bytes = 0;
};

// The median over rounds of the ratio of a's run to b's run of the same round, b's run scaled by scale.
double median_ratio(const program& a, const program& b, double measurement::*field, double scale = 1)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.runs.size() && i < b.runs.size(); ++i) {
        ratios.push_back(a.runs[i].*field / (b.runs[i].*field * scale));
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

// The first count CPUs of the runner's affinity mask as taskset takes them ("0,1,2,3"); empty when the mask
// has fewer.
std::string first_cpus(unsigned count)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return "";
    }
    std::string list;
    unsigned found = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && found < count; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            list += (found == 0 ? "" : ",") + std::to_string(cpu);
            ++found;
        }
    }
    return found == count ? list : "";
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

void remove_outputs(const std::vector<std::string>& outputs)
{
    for (const std::string& output : outputs) {
        unlink(output.c_str());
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

// One timed run of p on fresh outputs. In the last round its outputs are kept, or compared with the default
// run's kept files (reference) and dropped.
bool run_program(program& p, const std::vector<std::string>& all_outputs, const program& reference, bool last_round,
                 const std::string& round_text)
{
    remove_outputs(all_outputs);
    measurement run;
    if (!run_measured(p.command, p.settings, run)) {
        std::fprintf(stderr, "kelvane_bench_run: %s failed\n", p.name.c_str());
        return false;
    }
    if (p.output_bytes != 0 && file_size(p.outputs[0]) != p.output_bytes) {
        std::fprintf(stderr, "kelvane_bench_run: %s wrote %llu bytes, not %llu\n", p.name.c_str(),
                     static_cast<unsigned long long>(file_size(p.outputs[0])),
                     static_cast<unsigned long long>(p.output_bytes));
        return false;
    }
    if (last_round && !keep_outputs(p)) {
        return false;
    }
    if (last_round && p.compared) {
        p.same_music = same_file(p.outputs[0], reference.kept[0]);
        p.same_index = same_file(p.outputs[1], reference.kept[1]);
    }
    p.runs.push_back(run);
    std::fprintf(stderr, "round %s  %-26s wall %7.2f s  CPU %7.2f s  peak RSS %7.1f MiB\n", round_text.c_str(),
                 p.name.c_str(), run.wall_seconds, run.cpu_seconds, run.peak_rss_mib);
    return true;
}

// The byte check: each track's PCM in music.dat against oggdec's decode of that track alone, as many decodes
// at once as there are CPUs. Counts the tracks that are equal and notes those that oggdec decodes longer.
struct track_check {
    std::size_t equal = 0;
    std::size_t indexed = 0;
    std::string longer_notes;
};

bool check_tracks(const std::string& music, const std::string& index, const std::vector<track_size>& sizes,
                  const std::vector<std::string>& oggdec, const std::string& scratch, unsigned parallel,
                  track_check& result)
{
    std::map<std::string, std::string> track_of_key;
    for (const track_size& size : sizes) {
        track_of_key[size.key] = size.path;
    }
    std::vector<index_line> lines;
    if (!read_index(index, lines)) {
        std::fputs("kelvane_bench_run: the index cannot be read\n", stderr);
        return false;
    }
    const std::uint64_t music_bytes = file_size(music);
    std::map<pid_t, std::size_t> running;  // a decode in progress and the index line it is for
    std::size_t next = 0;
    const auto output_of = [&](std::size_t line) { return scratch + "/check-" + std::to_string(line) + ".raw"; };
    const auto finish = [&](std::size_t i, bool decoded) {
        const std::uint64_t end = i + 1 < lines.size() ? lines[i + 1].offset : music_bytes;
        const std::uint64_t length = end >= lines[i].offset ? end - lines[i].offset : 0;
        const std::string output = output_of(i);
        const std::uint64_t alone = file_size(output);
        if (decoded && alone >= length && same_prefix(music, lines[i].offset, output, length)) {
            ++result.equal;
        } else {
            std::fprintf(stderr, "byte check: %s differs\n", lines[i].title.c_str());
        }
        if (alone > length) {
            result.longer_notes += "  " + lines[i].title + ": oggdec decodes " +
                                   std::to_string((alone - length) / 4) +
                                   " frames past the length that the stream claims\n";
        }
        unlink(output.c_str());
    };
    while (next < lines.size() || !running.empty()) {
        while (next < lines.size() && running.size() < parallel) {
            const std::size_t i = next++;
            const auto found = track_of_key.find(lines[i].title);
            if (found == track_of_key.end()) {
                std::fprintf(stderr, "byte check: %s is no track of the set\n", lines[i].title.c_str());
                continue;
            }
            std::vector<std::string> command = oggdec;
            command.push_back(output_of(i));
            command.push_back(found->second);
            unlink(output_of(i).c_str());
            const pid_t child = start_child(command, {});
            if (child < 0) {
                finish(i, false);
            } else {
                running[child] = i;
            }
        }
        if (running.empty()) {
            continue;
        }
        int status = 0;
        const pid_t waited = waitpid(-1, &status, 0);
        if (waited < 0 && errno == EINTR) {
            continue;
        }
        if (waited < 0) {
            std::fputs("kelvane_bench_run: the byte check lost its decodes\n", stderr);
            return false;
        }
        const auto done = running.find(waited);
        if (done != running.end()) {
            finish(done->second, exited_well(status));
            running.erase(done);
        }
    }
    result.indexed = lines.size();
    return true;
}

const char* verdict(bool met)
{
    return met ? "met" : "NOT met";
}

const char* identical(bool same)
{
    return same ? "identical" : "DIFFERS";
}

// The ratios to oggdec and to the whole-track limit at the default P are targets only on a machine of the size
// they were set for; with fewer cores the decode of the longest track is a larger share of those runs.
constexpr unsigned target_cores = 15;
// The peak RSS that every kelvane run at the default piece size stays within, at any worker count.
constexpr double rss_bound_mib = 64;
// The piece sizes of the sweep, in frames: 2^16 to 2^22.
constexpr int smallest_piece_shift = 16;
constexpr int largest_piece_shift = 22;
// The sweep runs in the last rounds only, at most this many: its medians need fewer repetitions.
constexpr int sweep_rounds_at_most = 3;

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

void print_ratio(const char* name, double wall, double cpu, const std::string& target)
{
    std::printf("%-38s %8.3f %8.3f   %s\n", name, wall, cpu, target.c_str());
}

std::string target_text(double bound, double ratio)
{
    char text[64];
    std::snprintf(text, sizeof text, "target wall <= %.2f: %s", bound, verdict(ratio <= bound));
    return text;
}

// A target set for a machine of target_cores: on fewer cores the ratio is printed without a verdict.
std::string sized_target_text(double bound, double ratio, unsigned cores)
{
    char text[96];
    std::snprintf(text, sizeof text, "target wall <= %.2f on %u cores (here %u): %s", bound, target_cores, cores,
                  cores >= target_cores ? verdict(ratio <= bound) : "no target on fewer cores");
    return text;
}

void print_rss(const program& p, int rounds)
{
    const double peak = largest_of(p, &measurement::peak_rss_mib);
    std::printf("%-26s peak RSS (largest of %d runs) %7.1f MiB; bound %.0f MiB: %s\n", p.name.c_str(), rounds, peak,
                rss_bound_mib, verdict(peak <= rss_bound_mib));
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
    const std::string kelvane = argv[2];
    const std::string game = argv[5];
    const std::string scratch = argv[6];
    const std::vector<std::string> tracks(argv + 7, argv + argc);
    const std::string music = game + "/music.dat";
    const std::string index = game + "/titles_th105.txt";
    const std::string parallel_output = scratch + "/parallel.raw";
    const std::string oggdec_output = scratch + "/oggdec.raw";
    const std::vector<std::string> all_outputs = {music, index, parallel_output, oggdec_output};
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
    std::uint64_t longest_pcm = 0;
    for (const track_size& size : sizes) {
        vorbis_bytes += size.entry_bytes;
        pcm_bytes += size.pcm_bytes;
        longest_pcm = std::max(longest_pcm, size.pcm_bytes);
    }
    // The children inherit the runner's affinity mask, so they count the same CPUs.
    const unsigned cores = kelvane::bench::count_usable_cpus();
    const std::size_t default_workers = std::min<std::size_t>(cores, tracks.size());
    const std::string workers_text = std::to_string(default_workers);
    constexpr unsigned four = 4;
    const std::string four_cpus = first_cpus(four);
    if (four_cpus.empty()) {
        std::fprintf(stderr, "kelvane_bench_run: the run on four CPUs needs four, and there are %u\n", cores);
        return 2;
    }
    const auto kelvane_run = [&](std::string name, child_settings settings) {
        program p;
        p.name = std::move(name);
        p.command = {kelvane, game};
        p.outputs = {music, index};
        p.settings = std::move(settings);
        p.compared = true;
        return p;
    };

    // In the order of each round. The decode-only limit packs as kelvane does: it is the floor; beside it the
    // same decode packed by ov_read shows what the packing saves.
    std::vector<program> programs(7);
    programs[0].name = "decode-only";
    programs[0].command = {argv[3]};
    programs[0].command.insert(programs[0].command.end(), tracks.begin(), tracks.end());
    programs[1].name = "decode-only by ov_read";
    programs[1].command = {argv[3], "--ov-read"};
    programs[1].command.insert(programs[1].command.end(), tracks.begin(), tracks.end());
    programs[2].name = "parallel limit P=" + workers_text;
    programs[2].command = {argv[4], parallel_output};
    programs[2].command.insert(programs[2].command.end(), tracks.begin(), tracks.end());
    programs[2].outputs = {parallel_output};
    programs[2].kept = {scratch + "/parallel-kept.raw"};
    programs[2].output_bytes = pcm_bytes;
    programs[3].name = "oggdec to a file";
    programs[3].command = oggdec;
    programs[3].command.push_back(oggdec_output);
    programs[3].command.insert(programs[3].command.end(), tracks.begin(), tracks.end());
    programs[3].outputs = {oggdec_output};
    programs[4] = kelvane_run("kelvane default P", {});
    programs[4].kept = {scratch + "/music-default.dat", scratch + "/titles-default.txt"};
    programs[4].compared = false;
    // KELVANE_JOBS unset: the worker count follows the four CPUs of the affinity mask.
    programs[5] = kelvane_run("kelvane P=4 (taskset)", {});
    programs[5].command.insert(programs[5].command.begin(), {"taskset", "-c", four_cpus});
    programs[6] = kelvane_run("kelvane P=1", {"1", ""});
    const program& limit = programs[0];
    const program& limit_by_library = programs[1];
    const program& parallel = programs[2];
    const program& reference = programs[3];
    const program& tool = programs[4];
    const program& tool_four = programs[5];
    const program& tool_alone = programs[6];

    std::vector<program> sweep;
    for (int shift = smallest_piece_shift; shift <= largest_piece_shift; ++shift) {
        const std::string frames = std::to_string(std::uint64_t{1} << shift);
        sweep.push_back(kelvane_run("kelvane pieces 2^" + std::to_string(shift), {"", frames}));
    }
    const int sweep_rounds = std::min(rounds, sweep_rounds_at_most);

    for (const std::string& kept : tool.kept) {
        unlink(kept.c_str());
    }
    for (const std::string& kept : parallel.kept) {
        unlink(kept.c_str());
    }
    const std::string load_before = load_average();
    for (int round = 1; round <= rounds; ++round) {
        const bool last_round = round == rounds;
        const std::string round_text = std::to_string(round) + "/" + std::to_string(rounds);
        for (program& p : programs) {
            if (!run_program(p, all_outputs, tool, last_round, round_text)) {
                return 1;
            }
        }
        if (round <= rounds - sweep_rounds) {
            continue;
        }
        // A different piece size first in each round, so that none is always the one after the P=1 run.
        for (std::size_t i = 0; i < sweep.size(); ++i) {
            program& p = sweep[(i + static_cast<std::size_t>(round)) % sweep.size()];
            if (!run_program(p, all_outputs, tool, last_round, round_text)) {
                return 1;
            }
        }
    }
    const std::string load_after = load_average();
    remove_outputs(all_outputs);

    track_check checked;
    const bool indexed = check_tracks(tool.kept[0], tool.kept[1], sizes, oggdec, scratch, cores, checked);
    // The limit does the same work as kelvane only if it writes the same bytes.
    const bool same_as_limit = same_file(parallel.kept[0], tool.kept[0]);
    for (const program& p : programs) {
        for (const std::string& kept : p.kept) {
            unlink(kept.c_str());
        }
    }

    const auto default_floor = static_cast<double>(default_workers);
    const double to_parallel = median_ratio(tool, parallel, &measurement::wall_seconds);
    const double to_oggdec = median_ratio(tool, reference, &measurement::wall_seconds);
    const double to_floor = median_ratio(tool, limit, &measurement::wall_seconds, 1 / default_floor);
    const double four_to_oggdec = median_ratio(tool_four, reference, &measurement::wall_seconds);
    const double four_to_floor = median_ratio(tool_four, limit, &measurement::wall_seconds, 1.0 / four);
    const double alone_to_limit = median_ratio(tool_alone, limit, &measurement::wall_seconds);
    const double packing_gain = median_ratio(limit, limit_by_library, &measurement::wall_seconds);

    std::printf("\n%zu tracks, %.1f MB of Vorbis, %.1f MB of PCM; %d rounds of decode-only (packed as kelvane "
                "packs, and by ov_read), parallel limit, oggdec, kelvane at the default P, at P=4 and at P=1; the piece-size sweep in the last %d\n",
                tracks.size(), static_cast<double>(vorbis_bytes) / 1e6, static_cast<double>(pcm_bytes) / 1e6,
                rounds, sweep_rounds);
    std::printf("cores the process may run on (sched_getaffinity): %u; default P = %zu (the cores, at most the "
                "tracks); P=4: taskset -c %s, KELVANE_JOBS not set\n",
                cores, default_workers, four_cpus.c_str());
    std::printf("load average of the machine (1, 5, 15 min) before the rounds: %s; after: %s\n",
                load_before.c_str(), load_after.c_str());
    std::printf("PCM of a track: %.1f MB on average, %.1f MB the longest\n",
                static_cast<double>(pcm_bytes) / static_cast<double>(tracks.size()) / 1e6,
                static_cast<double>(longest_pcm) / 1e6);
    std::printf("%-26s %10s %10s %14s %14s\n", "median of runs", "wall s", "CPU s", "PCM MB/s", "peak RSS MiB");
    const auto print_medians = [&](const program& p) {
        std::printf("%-26s %10.2f %10.2f %14.1f %14.1f\n", p.name.c_str(), median_of(p, &measurement::wall_seconds),
                    median_of(p, &measurement::cpu_seconds),
                    static_cast<double>(pcm_bytes) / 1e6 / median_of(p, &measurement::wall_seconds),
                    median_of(p, &measurement::peak_rss_mib));
    };
    for (const program& p : programs) {
        print_medians(p);
    }

    std::printf("piece-size sweep at the default P (KELVANE_SEGMENT_FRAMES), medians of %d runs:\n", sweep_rounds);
    // The default is the fastest size whose memory keeps to the bound: larger pieces run a little faster but hold
    // more. Medians within 5 % of the fastest are a tie on a shared machine, which the smaller size wins (less
    // memory, finer sharing between the workers). The sweep runs from the smallest size up.
    constexpr double tie = 1.05;
    // When no size keeps to the bound, the same rule is applied to every size, and the line says so.
    const bool any_within = std::any_of(sweep.begin(), sweep.end(), [&](const program& p) {
        return median_of(p, &measurement::peak_rss_mib) <= rss_bound_mib;
    });
    const auto eligible = [&](const program& p) {
        return !any_within || median_of(p, &measurement::peak_rss_mib) <= rss_bound_mib;
    };
    const program* best = nullptr;
    for (const program& p : sweep) {
        print_medians(p);
        if (eligible(p) &&
            (best == nullptr || median_of(p, &measurement::wall_seconds) < median_of(*best, &measurement::wall_seconds))) {
            best = &p;
        }
    }
    const program* fastest = best;
    for (const program& p : sweep) {
        if (eligible(p) && median_of(p, &measurement::wall_seconds) <= tie * median_of(*best, &measurement::wall_seconds)) {
            fastest = &p;
            break;
        }
    }
    const std::string& chosen = fastest->settings.segment_frames;
    std::printf("chosen default piece size: %s = %s frames (the smallest within 5 %% of the fastest median wall "
                "time, %s); kelvane's default must be the same\n",
                fastest->name.substr(std::string("kelvane pieces ").size()).c_str(), chosen.c_str(),
                any_within ? "within the peak RSS bound" : "no swept size keeps to the peak RSS bound");
    // Near 1 when kelvane's default is the chosen size; the runs of different rounds, so no target.
    std::printf("kelvane default P (KELVANE_SEGMENT_FRAMES not set) / %s, medians of wall: %.3f, no target\n",
                fastest->name.c_str(),
                median_of(tool, &measurement::wall_seconds) / median_of(*fastest, &measurement::wall_seconds));

    std::printf("%-38s %8s %8s\n", "median of pair ratios", "wall", "CPU");
    print_ratio("decode-only / decode-only by ov_read", packing_gain,
                median_ratio(limit, limit_by_library, &measurement::cpu_seconds), target_text(0.90, packing_gain));
    print_ratio("kelvane / parallel limit", to_parallel, median_ratio(tool, parallel, &measurement::cpu_seconds),
                sized_target_text(0.80, to_parallel, cores));
    print_ratio("kelvane / oggdec", to_oggdec, median_ratio(tool, reference, &measurement::cpu_seconds),
                sized_target_text(0.08, to_oggdec, cores));
    const std::string floor_name = "kelvane / floor (decode-only / " + workers_text + ")";
    print_ratio(floor_name.c_str(), to_floor, median_ratio(tool, limit, &measurement::cpu_seconds),
                target_text(1.25, to_floor));
    // The floor that any conversion of whole tracks shares: no target, it shows what decoding whole tracks
    // leaves for the ratio to oggdec.
    print_ratio("parallel limit / oggdec", median_ratio(parallel, reference, &measurement::wall_seconds),
                median_ratio(parallel, reference, &measurement::cpu_seconds),
                "no target (the floor of whole-track decoding)");
    print_ratio("kelvane P=4 / oggdec", four_to_oggdec, median_ratio(tool_four, reference, &measurement::cpu_seconds),
                target_text(0.30, four_to_oggdec));
    print_ratio("kelvane P=4 / floor (decode-only / 4)", four_to_floor,
                median_ratio(tool_four, limit, &measurement::cpu_seconds), target_text(1.40, four_to_floor));
    print_ratio("kelvane P=1 / decode-only", alone_to_limit,
                median_ratio(tool_alone, limit, &measurement::cpu_seconds), target_text(1.05, alone_to_limit));
    std::printf("(CPU of a floor ratio: kelvane's CPU time to decode-only's)\n");
    print_rss(tool, rounds);
    print_rss(tool_four, rounds);
    print_rss(tool_alone, rounds);

    const bool all_equal = indexed && checked.equal == tracks.size() && checked.indexed == tracks.size();
    std::printf("byte check: %zu of %zu tracks in music.dat (default P) equal the start of oggdec's own decode "
                "(%zu indexed): %s\n%s",
                checked.equal, tracks.size(), checked.indexed, verdict(all_equal), checked.longer_notes.c_str());
    bool all_same = true;
    const auto print_same = [&](const program& p) {
        std::printf("%-26s against default P: music.dat %s, titles_th105.txt %s: %s\n", p.name.c_str(),
                    identical(p.same_music), identical(p.same_index), verdict(p.same_music && p.same_index));
        all_same = all_same && p.same_music && p.same_index;
    };
    print_same(tool_four);
    print_same(tool_alone);
    for (const program& p : sweep) {
        print_same(p);
    }
    std::printf("parallel limit's output against music.dat (default P): %s: %s\n", identical(same_as_limit),
                verdict(same_as_limit));
    return all_equal && all_same && same_as_limit ? 0 : 1;
}
