// The run of the tool, from the command line to the exit status.
#pragma once

#include "archive/storage_gate.h"
#include "driver/large_stack.h"

namespace kelvane {

// Where a run takes its storage and its threads from; tests put in their own to refuse some.
struct run_services {
    const storage_gate* gate = &open_gate();
    const thread_starter* threads = &system_thread_starter();
};

// The whole run for the given command line; returns the exit status, 0 or 1. The only place that prints.
[[nodiscard]] int run(int argc, const char* const* argv, const run_services& services = {});

}  // namespace kelvane
