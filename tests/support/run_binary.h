// Runs a program as a child process with standard input from /dev/null and captures what it prints.
#pragma once

#include <string>
#include <vector>

namespace kelvane::test_support {

struct run_result {
    int status = -1;   // exit status, or -1 when the process did not exit normally
    std::string out;   // standard output, bytes as written
    std::string err;   // standard error
};

// words[0] is the program (looked up on PATH when it has no "/"), the rest its arguments, raw bytes.
// No shell is involved. The child inherits this process's environment, with each "NAME=value" of
// environment set over it and each bare "NAME" of it removed.
[[nodiscard]] run_result run_program(const std::vector<std::string>& words,
                                     const std::vector<std::string>& environment = {});
// The kelvane binary of this build, with args after the program name. It runs in the UTF-8 locale that the
// tests assume, whatever the locale of the shell that runs them; a test of another locale passes its own.
[[nodiscard]] run_result run_kelvane(const std::vector<std::string>& args,
                                     const std::vector<std::string>& environment = {"LC_ALL=C.UTF-8"});
[[nodiscard]] const char* kelvane_binary();

}  // namespace kelvane::test_support
