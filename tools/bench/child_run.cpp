// child_run: fork, exec and wait4 for the benchmark runners.
#include "tools/bench/child_run.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace kelvane::bench {
namespace {

// Runs a command as one or more child processes and adds up what they cost. run_measured forks
// every copy through start_child before it waits for the first, so the copies overlap, then reaps
// them one by one through wait_child, where wait4 reports the usage of that child alone. The clock
// spans both loops.
double seconds_of(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// An empty value removes the variable, so one inherited from the runner does not reach the child.
bool set_or_remove(const char* name, const std::string& value)
{
    return value.empty() ? unsetenv(name) == 0 : setenv(name, value.c_str(), 1) == 0;
}

}  // namespace

pid_t start_child(const std::vector<std::string>& command, const child_settings& settings)
{
    // These pointers borrow from command's strings; execvp needs the null entry at the end.
    std::vector<char*> arguments;
    for (const std::string& argument : command) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null_output = open("/dev/null", O_WRONLY);
        if (null_output >= 0) {
            dup2(null_output, STDOUT_FILENO);
        }
        // The runner has one thread, so the environment can be changed between fork and exec.
        if (!set_or_remove("KELVANE_JOBS", settings.jobs) ||
            !set_or_remove("KELVANE_SEGMENT_FRAMES", settings.segment_frames)) {
            // _exit skips the exit handlers and stdio buffers copied from the runner, which exit
            // would run and flush a second time.
            _exit(127);
        }
        // execvp returns only on failure, and the 127 that follows then fails exited_well.
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
    return child;
}

bool exited_well(int status)
{
    // A child killed by a signal has no exit status, so WIFEXITED is tested first.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool wait_child(pid_t child, measurement& result)
{
    int status = 0;
    rusage usage{};
    pid_t waited = 0;
    // A signal can interrupt the wait before the child ends, so EINTR waits again.
    do {
        waited = wait4(child, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    result.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    result.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    return waited == child && exited_well(status);
}

bool run_measured(const std::vector<std::string>& command, const child_settings& settings, measurement& result,
                  unsigned count)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    bool well = true;
    for (unsigned i = 0; i < count; ++i) {
        const pid_t child = start_child(command, settings);
        if (child < 0) {
            well = false;
            // Copies already started are still waited for below.
            break;
        }
        children.push_back(child);
    }
    measurement total;
    for (const pid_t child : children) {
        measurement one;
        // wait_child stands first so that && cannot skip it after an earlier failure, which would
        // leave children unreaped.
        well = wait_child(child, one) && well;
        total.cpu_seconds += one.cpu_seconds;
        total.peak_rss_mib = std::max(total.peak_rss_mib, one.peak_rss_mib);
    }
    total.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // On failure the caller's result stays as it was.
    if (well) {
        result = total;
    }
    return well;
}

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // Sorted 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5; sorted 1, 3, 5 gives values[1] = 3.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace kelvane::bench
