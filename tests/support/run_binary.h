// Runs the kelvane binary as a child process with standard input from /dev/null and captures what it prints.
#pragma once

#include <string>
#include <vector>

namespace kelvane::test_support {

struct run_result {
    int status = -1;   // exit status, or -1 when the process did not exit normally
    std::string out;   // standard output, bytes as written
    std::string err;   // standard error
};

// args are the arguments after the program name, raw bytes.
[[nodiscard]] run_result run_kelvane(const std::vector<std::string>& args);
[[nodiscard]] const char* kelvane_binary();

}  // namespace kelvane::test_support
