// child_run: the benchmark runners' children, each started with kelvane's settings from the runner alone and
// measured by wait4 on that child: wall time, user + system CPU time and peak RSS.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kelvane::bench {

struct measurement {
    double wall_seconds = 0;
    double cpu_seconds = 0;
    double peak_rss_mib = 0;
};

// What kelvane reads from its environment; an empty value is not set at all, so nothing of the runner's own
// environment reaches a child.
struct child_settings {
    std::string jobs;            // KELVANE_JOBS
    std::string segment_frames;  // KELVANE_SEGMENT_FRAMES
};

// Forks and execs command with standard output on /dev/null and kelvane's variables as settings gives them;
// the child's id, or -1 when there is none. The runner must have one thread.
[[nodiscard]] pid_t start_child(const std::vector<std::string>& command, const child_settings& settings);

// Whether a wait's status is an exit with status 0.
[[nodiscard]] bool exited_well(int status);

// Waits for child; its CPU time and peak RSS (not its wall time), and whether it exited with status 0.
[[nodiscard]] bool wait_child(pid_t child, measurement& result);

// Runs count copies of command at once to their ends: the wall time until the last ends, the sum of their CPU
// times and the largest peak RSS; true when every copy exits with status 0.
[[nodiscard]] bool run_measured(const std::vector<std::string>& command, const child_settings& settings,
                                measurement& result, unsigned count = 1);

// The median of values; 0 for none.
[[nodiscard]] double median(std::vector<double> values);

}  // namespace kelvane::bench
