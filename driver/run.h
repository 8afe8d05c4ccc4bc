// The run of the tool, from the command line to the exit status.
#pragma once

namespace kelvane {

// The whole run for the given command line; returns the exit status, 0 or 1. The only place that prints.
[[nodiscard]] int run(int argc, const char* const* argv);

}  // namespace kelvane
