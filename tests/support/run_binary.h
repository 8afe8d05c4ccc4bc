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
// No shell is involved.
[[nodiscard]] run_result run_program(const std::vector<std::string>& words);
// The kelvane binary of this build, with args after the program name.
[[nodiscard]] run_result run_kelvane(const std::vector<std::string>& args);
[[nodiscard]] const char* kelvane_binary();

}  // namespace kelvane::test_support
