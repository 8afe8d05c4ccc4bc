// The run of the tool, from the command line to the exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/storage_gate.h"
#include "driver/conversion/convert_tracks.h"
#include "driver/large_stack.h"
#include "driver/report/terminal_report.h"
#include "platform/platform.h"

namespace kelvane {

// Where a run takes its storage and its threads from, and where music.dat must end; tests put in their own to
// refuse some, or to reach the end without writing gigabytes.
struct run_services {
    const storage_gate* gate = &open_gate();
    const thread_starter* threads = &system_thread_starter();
    std::uint64_t end_limit = music_data_limit;
    std::uint64_t budget_limit = UINT64_MAX;  // the memory budget is never more than this
    const report_clock* clock = &steady_report_clock();  // paces what a terminal is shown
    terminal_width columns;  // the width the progress line fits; empty: standard error's own, read at each redraw
    conversion_seam* seam = nullptr;  // tests: where the conversion may be held
    const output_writer* writer = &system_output_writer();  // tests: writes that fail as a full disk's would
    // What a full disk had free at the end, for a terminal; empty: platform::free_space_of.
    std::function<platform::free_space(const platform::system_path&)> free_space;
    // The folder argument as the system's wide text, where it gives one (Windows): taken instead of argv[1].
    const std::wstring* wide_folder = nullptr;
};

// The whole run for the given command line; returns the exit status, 0 or 1. The only place that prints.
[[nodiscard]] int run(int argc, const char* const* argv, const run_services& services = {});

}  // namespace kelvane
