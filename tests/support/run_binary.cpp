// Child process runner: output goes to temporary files, so neither stream can block the other.
#include "tests/support/run_binary.h"

#include <fcntl.h>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/scratch_folder.h"

namespace kelvane::test_support {

// Runs a program by fork and execvpe and returns its status with both captured streams.
// run_kelvane puts the binary's path before its arguments and goes through run_program, which
// builds the argument and environment arrays, waits for the child and only then reads the two
// capture files.
const char* kelvane_binary()
{
    return KELVANE_BINARY;
}

namespace {

// The inherited environment with every "NAME=value" of overrides set over it and every bare "NAME" removed
// from it, in the form that execvpe takes.
std::vector<std::string> child_environment(const std::vector<std::string>& overrides)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view inherited(*entry);
        const std::string_view name = inherited.substr(0, inherited.find('='));
        bool replaced = false;
        for (const std::string& override_entry : overrides) {
            // Without a "=", find gives npos and substr the whole entry, so "LC_ALL" and
            // "LC_ALL=C" both drop an inherited LC_ALL.
            replaced = replaced || override_entry.substr(0, override_entry.find('=')) == name;
        }
        if (!replaced) {
            entries.emplace_back(inherited);
        }
    }
    for (const std::string& override_entry : overrides) {
        if (override_entry.find('=') != std::string::npos) {
            entries.push_back(override_entry);
        }
    }
    return entries;
}

// The pointers lead into the strings themselves, so the vector must outlive them unchanged; exec
// finds the end by the closing null.
std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

run_result run_program(const std::vector<std::string>& words, const std::vector<std::string>& environment)
{
    const fixtures::scratch_folder capture;
    const std::string out_path = capture.file("stdout");
    const std::string err_path = capture.file("stderr");

    // Both are made before the fork: the child only redirects and executes.
    std::vector<std::string> copies = words;
    std::vector<char*> argv = pointers_to(copies);
    std::vector<std::string> entries = child_environment(environment);
    std::vector<char*> envp = pointers_to(entries);

    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            // A failed redirection ends with 127, the same status as a failed exec.
            _exit(127);
        }
        execvpe(argv[0], argv.data(), envp.data());
        // Reached only when execvpe fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which exit would run and flush a second time.
        _exit(127);
    }
    int wait_status = 0;
    // A signal handler can interrupt the wait, so it is repeated.
    while (waitpid(child, &wait_status, 0) < 0) {
    }
    run_result result;
    // A child killed by a signal has no exit status and gives -1.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.out = fixtures::read_file(out_path);
    result.err = fixtures::read_file(err_path);
    return result;
}

run_result run_kelvane(const std::vector<std::string>& args, const std::vector<std::string>& environment)
{
    std::vector<std::string> words{kelvane_binary()};
    words.insert(words.end(), args.begin(), args.end());
    return run_program(words, environment);
}

}  // namespace kelvane::test_support
