// kelvane_bench_run: times kelvane against the decode-only limit and oggdec, alternating them round by round,
// and checks kelvane's PCM against oggdec's decode of each track on its own.
//   kelvane_bench_run ROUNDS KELVANE DECODE_ONLY GAME_FOLDER SCRATCH_FOLDER TRACK.ogg...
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
    std::vector<measurement> runs;
};

double seconds_of(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Forks and execs command with standard output on /dev/null; true when it exits with status 0.
bool run_measured(const std::vector<std::string>& command, measurement& result)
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

const char* verdict(bool met)
{
    return met ? "met" : "NOT met";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 7) {
        std::fputs("usage: kelvane_bench_run ROUNDS KELVANE DECODE_ONLY GAME_FOLDER SCRATCH_FOLDER TRACK.ogg...\n",
                   stderr);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const std::string game = argv[4];
    const std::string scratch = argv[5];
    const std::vector<std::string> tracks(argv + 6, argv + argc);
    const std::string music = game + "/music.dat";
    const std::string index = game + "/titles_th105.txt";
    const std::string oggdec_output = scratch + "/oggdec.raw";
    const std::vector<std::string> oggdec = {"oggdec", "-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o"};
    if (rounds < 1) {
        std::fputs("kelvane_bench_run: ROUNDS must be at least 1\n", stderr);
        return 2;
    }

    // In the order of each round; kelvane comes last.
    std::vector<program> programs(3);
    programs[0] = {"decode-only", {argv[3]}, {}, {}};
    programs[1] = {"oggdec to a file", oggdec, {oggdec_output}, {}};
    programs[2] = {"kelvane", {argv[2], game}, {music, index}, {}};
    programs[0].command.insert(programs[0].command.end(), tracks.begin(), tracks.end());
    programs[1].command.push_back(oggdec_output);
    programs[1].command.insert(programs[1].command.end(), tracks.begin(), tracks.end());
    const program& limit = programs[0];
    const program& reference = programs[1];
    const program& tool = programs[2];

    for (int round = 1; round <= rounds; ++round) {
        for (program& p : programs) {
            remove_outputs(programs);
            measurement run;
            if (!run_measured(p.command, run)) {
                std::fprintf(stderr, "kelvane_bench_run: %s failed\n", p.name.c_str());
                return 1;
            }
            p.runs.push_back(run);
            std::fprintf(stderr, "round %d/%d  %-16s wall %7.2f s  CPU %7.2f s  peak RSS %7.1f MiB\n", round,
                         rounds, p.name.c_str(), run.wall_seconds, run.cpu_seconds, run.peak_rss_mib);
        }
    }
    // kelvane runs last in a round, so that the output of its last run is there for the check below.

    // The byte check: each track's PCM in music.dat against oggdec's decode of that track alone.
    std::map<std::string, std::string> track_of_key;
    std::uint64_t vorbis_bytes = 0;
    for (const std::string& track : tracks) {
        track_of_key[stem_of(track)] = track;
        vorbis_bytes += file_size(track);
    }
    std::vector<index_line> lines;
    const std::uint64_t music_bytes = file_size(music);
    if (!read_index(index, lines)) {
        std::fputs("kelvane_bench_run: the index cannot be read\n", stderr);
        return 1;
    }
    std::size_t equal = 0;
    std::string longer_notes;
    std::string largest_key;
    std::uint64_t largest_entry = 0;
    std::uint64_t largest_pcm = 0;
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
        const bool decoded = run_measured(command, ignored);
        const std::uint64_t alone = file_size(check_output);
        if (decoded && alone >= length && same_prefix(music, lines[i].offset, check_output, length)) {
            ++equal;
        } else {
            std::fprintf(stderr, "byte check: %s differs\n", lines[i].title.c_str());
        }
        if (alone > length) {
            longer_notes += "  " + lines[i].title + ": oggdec decodes " + std::to_string((alone - length) / 4) +
                            " frames past the length that the stream claims\n";
        }
        const std::uint64_t entry = file_size(found->second);
        if (entry + length > largest_entry + largest_pcm) {
            largest_key = lines[i].title;
            largest_entry = entry;
            largest_pcm = length;
        }
    }
    unlink(check_output.c_str());

    constexpr double mib = 1024.0 * 1024.0;
    const double rss_bound = (static_cast<double>(largest_entry + largest_pcm) + 16 * mib) / mib;
    const double kelvane_rss = largest_of(tool, &measurement::peak_rss_mib);
    const double to_limit = median_ratio(tool, limit, &measurement::wall_seconds);
    const double to_oggdec = median_ratio(tool, reference, &measurement::wall_seconds);

    std::printf("\n%zu tracks, %.1f MB of Vorbis, %.1f MB of PCM; %d rounds of kelvane, decode-only, oggdec\n",
                tracks.size(), static_cast<double>(vorbis_bytes) / 1e6, static_cast<double>(music_bytes) / 1e6,
                rounds);
    std::printf("%-18s %10s %10s %14s %14s\n", "median of runs", "wall s", "CPU s", "PCM MB/s", "peak RSS MiB");
    for (const program& p : programs) {
        std::printf("%-18s %10.2f %10.2f %14.1f %14.1f\n", p.name.c_str(), median_of(p, &measurement::wall_seconds),
                    median_of(p, &measurement::cpu_seconds),
                    static_cast<double>(music_bytes) / 1e6 / median_of(p, &measurement::wall_seconds),
                    median_of(p, &measurement::peak_rss_mib));
    }
    std::printf("%-30s %8s %8s\n", "median of pair ratios", "wall", "CPU");
    std::printf("%-30s %8.3f %8.3f   target wall <= 1.10: %s\n", "kelvane / decode-only", to_limit,
                median_ratio(tool, limit, &measurement::cpu_seconds), verdict(to_limit <= 1.10));
    std::printf("%-30s %8.3f %8.3f   target wall <= 0.95: %s\n", "kelvane / oggdec", to_oggdec,
                median_ratio(tool, reference, &measurement::cpu_seconds), verdict(to_oggdec <= 0.95));
    std::printf("kelvane peak RSS (largest of %d runs) %.1f MiB; bound %.1f MiB = largest track %s: entry %.1f MiB "
                "+ PCM %.1f MiB + 16 MiB: %s\n",
                rounds, kelvane_rss, rss_bound, largest_key.c_str(), static_cast<double>(largest_entry) / mib,
                static_cast<double>(largest_pcm) / mib, verdict(kelvane_rss <= rss_bound));
    std::printf("byte check: %zu of %zu tracks in music.dat equal the start of oggdec's own decode (%zu indexed): "
                "%s\n%s",
                equal, tracks.size(), lines.size(), verdict(equal == tracks.size() && lines.size() == tracks.size()),
                longer_notes.c_str());
    return equal == tracks.size() && lines.size() == tracks.size() ? 0 : 1;
}
