// Runs a child process with its standard streams on a new pseudo-terminal, or on pipes, and captures what it
// writes there: the one pty runner of the tests.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::test_support {

// Where the child's standard streams go.
enum class child_streams {
    terminal,               // input, output and error on the terminal
    terminal_output_piped,  // input and error on the terminal, output on a pipe of its own
    pipe,                   // output and error on one pipe; input as this process has it
};

struct child_setup {
    child_streams streams = child_streams::terminal;
    unsigned short columns = 0;  // the terminal's width; 0: as openpty makes it
    std::string typed;           // written to the terminal's input once the child runs (e.g. "\n" for a pause)
};

struct child_output {
    int status = -1;       // exit status, or -1 when the process did not exit normally
    int signal = 0;        // the signal that ended it, or 0
    std::string terminal;  // what arrived at the terminal
    std::string piped;     // what arrived at the pipe
};

// Forks; the child sets up its streams, runs body and ends with body's status (standard I/O flushed). The
// terminal neither echoes nor turns "\n" into "\r\n", so what arrives is what the child wrote. Both ends are read
// as they come, so that neither can block the other.
[[nodiscard]] child_output run_child(const child_setup& setup, const std::function<int()>& body);

// body for run_child that becomes program with args (args[0] is the program's name), with each (name, value) of
// environment set first; 127 when it cannot.
[[nodiscard]] int become_program(const std::string& program, const std::vector<std::string>& args,
                                 const std::vector<std::pair<std::string, std::string>>& environment);

}  // namespace kelvane::test_support
