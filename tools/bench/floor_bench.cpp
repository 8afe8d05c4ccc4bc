// kelvane_bench_floor: kelvane's CPU time and wall time against the floor at each worker count P, and its peak
// RSS. The floor at P is P decode-only processes at once (each the whole set, packed as kelvane packs) divided by
// P: the CPU one decode of the set costs while P cores decode, and the wall time of one set's decode spread
// evenly over P cores. Kelvane at P and the floor at P run one after the other in each round, the rounds
// alternating them, so that both see the same machine.
//   kelvane_bench_floor ROUNDS KELVANE DECODE_ONLY GAME_FOLDER P[,P...] TRACK.ogg...
// Each child is measured by wait4 on that child alone: wall time, user + system CPU time and peak RSS.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/bench/child_run.h"

namespace {

using kelvane::bench::measurement;
using kelvane::bench::median;
using kelvane::bench::run_measured;

// The targets of the floor's table.
constexpr double cpu_bound = 1.05;        // kelvane's CPU against the floor's, at every P
constexpr double wall_bound = 1.10;       // kelvane's wall time against the floor's, at the largest P
constexpr double rss_bound_mib = 24;      // kelvane's peak RSS, at every P

// The rounds of one P: kelvane's runs and the floor's (already divided by P).
struct rounds_at {
    unsigned workers = 1;
    std::vector<measurement> kelvane;
    std::vector<measurement> floor;
};

const char* verdict(bool met)
{
    return met ? "met" : "NOT met";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 7) {
        std::fputs("usage: kelvane_bench_floor ROUNDS KELVANE DECODE_ONLY GAME_FOLDER P[,P...] TRACK.ogg...\n", stderr);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const std::string kelvane = argv[2];
    const std::string decode_only = argv[3];
    const std::string game = argv[4];
    std::vector<rounds_at> table;
    for (std::string list = argv[5]; !list.empty();) {
        const std::size_t comma = list.find(',');
        const int p = std::atoi(list.substr(0, comma).c_str());
        if (p < 1) {
            std::fputs("kelvane_bench_floor: each P must be a positive number\n", stderr);
            return 2;
        }
        table.push_back({static_cast<unsigned>(p), {}, {}});
        list = comma == std::string::npos ? std::string() : list.substr(comma + 1);
    }
    if (rounds < 1 || table.empty()) {
        std::fputs("kelvane_bench_floor: ROUNDS must be at least 1, and one P given\n", stderr);
        return 2;
    }
    std::vector<std::string> decode = {decode_only};
    decode.insert(decode.end(), argv + 6, argv + argc);
    const std::vector<std::string> convert = {kelvane, game};
    const std::string outputs[] = {game + "/music.dat", game + "/titles_th105.txt"};

    for (int round = 1; round <= rounds; ++round) {
        for (rounds_at& at : table) {
            const std::string jobs = std::to_string(at.workers);
            for (const std::string& output : outputs) {
                unlink(output.c_str());
            }
            // Nothing of an earlier run is left to write back while the next one is timed.
            sync();
            measurement run;
            if (!run_measured(convert, {jobs, ""}, run)) {
                std::fprintf(stderr, "kelvane_bench_floor: kelvane at P = %u failed\n", at.workers);
                return 1;
            }
            measurement floor;
            if (!run_measured(decode, {}, floor, at.workers)) {
                std::fprintf(stderr, "kelvane_bench_floor: the decode-only floor at P = %u failed\n", at.workers);
                return 1;
            }
            floor.cpu_seconds /= at.workers;
            floor.wall_seconds /= at.workers;
            at.kelvane.push_back(run);
            at.floor.push_back(floor);
            std::fprintf(stderr,
                         "round %d/%d  P = %2u  kelvane wall %6.2f s CPU %6.2f s peak RSS %6.1f MiB   floor wall "
                         "%6.2f s CPU %6.2f s\n",
                         round, rounds, at.workers, run.wall_seconds, run.cpu_seconds, run.peak_rss_mib,
                         floor.wall_seconds, floor.cpu_seconds);
        }
    }

    std::printf("medians of %d rounds; the floor at P: P decode-only processes at once, divided by P\n", rounds);
    std::printf("%4s %12s %10s %7s %12s %10s %7s %14s   %s\n", "P", "kelvane CPU", "floor CPU", "ratio",
                "kelvane wall", "floor wall", "ratio", "peak RSS MiB", "targets");
    const unsigned largest = std::max_element(table.begin(), table.end(), [](const rounds_at& a, const rounds_at& b) {
                                 return a.workers < b.workers;
                             })->workers;
    bool all_met = true;
    for (const rounds_at& at : table) {
        std::vector<double> cpu;
        std::vector<double> wall;
        std::vector<double> cpu_ratio;
        std::vector<double> wall_ratio;
        std::vector<double> floor_cpu;
        std::vector<double> floor_wall;
        double peak = 0;
        for (std::size_t i = 0; i < at.kelvane.size(); ++i) {
            cpu.push_back(at.kelvane[i].cpu_seconds);
            wall.push_back(at.kelvane[i].wall_seconds);
            floor_cpu.push_back(at.floor[i].cpu_seconds);
            floor_wall.push_back(at.floor[i].wall_seconds);
            cpu_ratio.push_back(at.kelvane[i].cpu_seconds / at.floor[i].cpu_seconds);
            wall_ratio.push_back(at.kelvane[i].wall_seconds / at.floor[i].wall_seconds);
            peak = std::max(peak, at.kelvane[i].peak_rss_mib);
        }
        const bool cpu_met = median(cpu_ratio) <= cpu_bound;
        const bool wall_met = at.workers != largest || median(wall_ratio) <= wall_bound;
        const bool rss_met = peak <= rss_bound_mib;
        all_met = all_met && cpu_met && wall_met && rss_met;
        std::string targets = std::string("CPU <= ") + std::to_string(cpu_bound).substr(0, 4) + ": " + verdict(cpu_met);
        if (at.workers == largest) {
            targets += std::string(", wall <= ") + std::to_string(wall_bound).substr(0, 4) + ": " + verdict(wall_met);
        }
        targets += std::string(", RSS <= ") + std::to_string(static_cast<int>(rss_bound_mib)) + ": " + verdict(rss_met);
        std::printf("%4u %10.2f s %8.2f s %7.3f %10.2f s %8.2f s %7.3f %14.1f   %s\n", at.workers, median(cpu),
                    median(floor_cpu), median(cpu_ratio), median(wall), median(floor_wall), median(wall_ratio), peak,
                    targets.c_str());
    }
    for (const std::string& output : outputs) {
        unlink(output.c_str());
    }
    std::printf("targets: %s\n", all_met ? "all met" : "NOT all met");
    return 0;
}
