// The run of the tool, from the command line to the exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/storage_gate.h"
#include "driver/conversion/convert_tracks.h"
#include "driver/large_stack.h"
#include "driver/report/terminal_report.h"
#include "platform/platform.h"

namespace kelvane {

// What a run is given besides its command line: values only. The folder argument as the system's wide text,
// where it gives one (Windows), taken instead of argv[1]; and where music.dat must end and how large the memory
// budget may be, which tests lower to reach those ends without gigabytes.
struct run_options {
    std::optional<std::wstring> wide_folder;
    std::uint64_t end_limit = music_data_limit;
    std::uint64_t budget_limit = UINT64_MAX;  // the memory budget is never more than this
};

// What a run works with: never null or empty. Where it takes its storage and its threads from, where its writes
// go, what paces and how wide is what a terminal is shown, what a full disk had free at the end, and where a
// test may hold the conversion; tests put in their own to refuse some, fail writes or force an order.
struct run_services {
    std::reference_wrapper<const storage_gate> gate = open_gate();
    std::reference_wrapper<const thread_starter> threads = system_thread_starter();
    std::reference_wrapper<const output_writer> writer = system_output_writer();
    std::reference_wrapper<const report_clock> clock = steady_report_clock();
    // The width the progress line fits, read at each redraw.
    terminal_width columns = [] { return platform::terminal_columns(platform::console_stream::error); };
    std::function<platform::free_space(const platform::system_path&)> free_space = platform::free_space_of;
    std::reference_wrapper<conversion_seam> seam = empty_seam();
};

// The whole run for the given command line; returns the exit status, 0 or 1. The only place that prints.
[[nodiscard]] int run(int argc, const char* const* argv, const run_services& services = {},
                      const run_options& options = {});

}  // namespace kelvane
