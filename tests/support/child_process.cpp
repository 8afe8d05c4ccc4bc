// The wait for a child process, repeated while a signal interrupts it.
#include "tests/support/child_process.h"

#include <cerrno>
#include <sys/wait.h>

namespace kelvane::test_support {

child_ending wait_for_child(pid_t child)
{
    child_ending ending;
    if (child < 0) {
        return ending;
    }
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) != child) {
        if (errno != EINTR) {
            return ending;
        }
    }
    ending.exited = WIFEXITED(wait_status);
    ending.status = ending.exited ? WEXITSTATUS(wait_status) : -1;
    ending.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    return ending;
}

}  // namespace kelvane::test_support
