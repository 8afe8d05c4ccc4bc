// The pty runner: openpty, login_tty in the child, and both ends read with poll until each closes.
#include "tests/support/terminal_child.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include "tests/support/child_process.h"

namespace kelvane::test_support {
namespace {

// Appends what the descriptor has now; false at its end (a terminal whose other side has closed reports EIO).
bool read_some(int descriptor, std::string& bytes)
{
    char buffer[4096];
    for (;;) {
        // One read of at most 4096 bytes is made per call; whatever is left makes the next poll in
        // run_child report the descriptor again.
        const ssize_t n = read(descriptor, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

}  // namespace

child_output run_child(const child_setup& setup, const std::function<int()>& body)
{
    child_output result;
    // With terminal_output_piped both flags are true, so both ends exist; each other mode sets
    // just one.
    const bool on_terminal = setup.streams != child_streams::pipe;
    const bool with_pipe = setup.streams != child_streams::terminal;
    int master = -1;
    int slave = -1;
    int pipe_ends[2] = {-1, -1};
    if (on_terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        return result;
    }
    // The close-on-exec flag is not carried over by dup2, so a program started by body keeps its
    // standard streams but not these original descriptors.
    if (with_pipe && pipe2(pipe_ends, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed";
        if (on_terminal) {
            close(master);
            close(slave);
        }
        return result;
    }
    if (on_terminal) {
        // The terminal is set up before the fork, so the child's first output and the typed text
        // already meet these settings.
        termios settings{};
        tcgetattr(slave, &settings);
        settings.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
        settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        tcsetattr(slave, TCSANOW, &settings);
        if (setup.columns != 0) {
            winsize size{};
            size.ws_row = 24;
            size.ws_col = setup.columns;
            ioctl(slave, TIOCSWINSZ, &size);
        }
    }
    // Text still buffered here would be copied into the child by fork and written a second time by
    // the child's own flush.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (on_terminal) {
            close(master);
            // login_tty puts all three standard streams on the terminal, so the pipe must replace
            // standard output after it, not before.
            if (login_tty(slave) != 0) {
                _exit(127);
            }
        }
        if (with_pipe && dup2(pipe_ends[1], STDOUT_FILENO) < 0) {
            _exit(127);
        }
        if (!on_terminal && dup2(pipe_ends[1], STDERR_FILENO) < 0) {
            _exit(127);
        }
        const int status = body();
        std::fflush(nullptr);
        // _exit skips the exit handlers and static destructors inherited from the test process,
        // and stdio's flush with them, hence the explicit one above.
        _exit(status);
    }
    // While this process held the slave or the pipe's write end open, the read loop would never
    // see the end of that stream.
    if (on_terminal) {
        close(slave);
    }
    if (with_pipe) {
        close(pipe_ends[1]);
    }
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        if (on_terminal) {
            close(master);
        }
        if (with_pipe) {
            close(pipe_ends[0]);
        }
        return result;
    }
    if (on_terminal && !setup.typed.empty()) {
        EXPECT_EQ(write(master, setup.typed.data(), setup.typed.size()), static_cast<ssize_t>(setup.typed.size()));
    }
    // poll ignores a negative descriptor, so -1 marks an end that is unused or already closed.
    pollfd ends[2] = {{on_terminal ? master : -1, POLLIN, 0}, {with_pipe ? pipe_ends[0] : -1, POLLIN, 0}};
    std::string* into[2] = {&result.terminal, &result.piped};
    while (ends[0].fd >= 0 || ends[1].fd >= 0) {
        if (poll(ends, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            ADD_FAILURE() << "poll failed";
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not only POLLIN, because a hang-up may arrive alone as POLLHUP.
            if (ends[i].fd >= 0 && ends[i].revents != 0 && !read_some(ends[i].fd, *into[i])) {
                close(ends[i].fd);
                ends[i].fd = -1;
            }
        }
    }
    for (const pollfd& end : ends) {
        if (end.fd >= 0) {
            close(end.fd);
        }
    }
    // The wait follows the reading: a child blocked on a full pipe would never end if it were
    // waited for first.
    const child_ending ended = wait_for_child(child);
    result.status = ended.status;
    result.signal = ended.signal;
    return result;
}

int become_program(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& environment)
{
    for (const auto& [name, value] : environment) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> words;
    for (const std::string& arg : args) {
        words.push_back(const_cast<char*>(arg.c_str()));
    }
    words.push_back(nullptr);
    // execv returns only on failure, and the 127 then becomes the child's exit status through
    // run_child.
    execv(program.c_str(), words.data());
    return 127;
}

}  // namespace kelvane::test_support
