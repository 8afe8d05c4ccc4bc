// call_on_large_stack: runs the work of the run on a thread of its own with a stack far larger than the main one.
#pragma once

#include <cstddef>
#include <functional>

namespace kelvane {

// libvorbis builds a codebook's decode table with stack memory sized by the track's setup header (about 12
// bytes per codeword; a header may state up to 2^24 - 1 of them: some 200 MiB), far past the 8 MiB of the main
// thread.
// The work runs on one thread whose stack holds that bound, while the caller waits: still one thread at work.
// An exception of the work is rethrown to the caller. When no such thread can be made, the work runs here.
inline constexpr std::size_t large_stack_bytes = std::size_t{256} << 20;

[[nodiscard]] int call_on_large_stack(const std::function<int()>& work);

}  // namespace kelvane
