// Child processes of the tests: how one ended, waited for in one place.
#pragma once

#include <sys/types.h>

namespace kelvane::test_support {

// How a child ended: its exit status, or the signal that ended it.
struct child_ending {
    bool exited = false;
    int status = -1;  // the exit status when it exited, else -1
    int signal = 0;   // the signal that ended it, else 0
};

// Waits until child ends; a wait that a signal interrupts is made again. A child that cannot be waited for (none
// was started: child < 0) ends as neither exited nor signalled.
[[nodiscard]] child_ending wait_for_child(pid_t child);

}  // namespace kelvane::test_support
