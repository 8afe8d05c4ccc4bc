// Child process runner: output goes to temporary files, so neither stream can block the other.
#include "tests/support/run_binary.h"

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string_view>
#include <unistd.h>

#include "tests/support/child_process.h"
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
            _exit(127);
        }
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    run_result result;
    result.status = wait_for_child(child).status;
    result.out = fixtures::read_file(out_path);
    result.err = fixtures::read_file(err_path);
    return result;
}

namespace {

bool is_folder(const std::string& path)
{
    boost::system::error_code error;
    return boost::filesystem::is_directory(path, error);
}

// One output file as a run left it: absent, something else than a file, or its bytes.
std::string output_state(const std::string& path)
{
    boost::system::error_code error;
    const auto status = boost::filesystem::symlink_status(path, error);
    if (status.type() == boost::filesystem::file_not_found) {
        return "(absent)";
    }
    if (status.type() != boost::filesystem::regular_file) {
        return "(not a file)";
    }
    return "file: " + fixtures::read_file(path);
}

// The twin's run on a copy of the folder as it was before the tool's run: the same status, and the same bytes
// in both output files (messages may differ: a Windows console gets CR LF line ends).
void compare_with_twin(const std::string& twin, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment, const fixtures::scratch_folder& copy,
                       const run_result& result)
{
    std::vector<std::string> words{twin, copy.path()};
    words.insert(words.end(), args.begin() + 1, args.end());
    const run_result twin_result = run_program(words, environment);
    EXPECT_EQ(twin_result.status, result.status) << "the twin build ends with another status";
    for (const char* name : {"music.dat", "titles_th105.txt"}) {
        const std::string here = output_state(args[0] + "/" + name);
        const std::string there = output_state(copy.file(name));
        EXPECT_TRUE(here == there) << "the twin build leaves another " << name << " (" << there.size()
                                   << " bytes of state against " << here.size() << ")";
    }
}

}  // namespace

run_result run_kelvane(const std::vector<std::string>& args, const std::vector<std::string>& environment)
{
    std::vector<std::string> words{kelvane_binary()};
    words.insert(words.end(), args.begin(), args.end());
    // With KELVANE_TWIN (a program that runs another build of the tool: the Windows one under Wine), every run
    // on a folder is made a second time by that program on a copy of the folder as it was before, and must give
    // the same status and output files.
    const char* twin = std::getenv("KELVANE_TWIN");
    if (twin == nullptr || *twin == '\0' || args.empty() || !is_folder(args[0])) {
        return run_program(words, environment);
    }
    const fixtures::scratch_folder copy;
    if (run_program({"cp", "-a", args[0] + "/.", copy.path()}).status != 0) {
        throw std::runtime_error("cannot copy " + args[0] + " for the twin build");
    }
    const run_result result = run_program(words, environment);
    compare_with_twin(twin, args, environment, copy, result);
    return result;
}

}  // namespace kelvane::test_support
