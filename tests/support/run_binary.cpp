// Child process runner: output goes to temporary files, so neither stream can block the other.
#include "tests/support/run_binary.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/scratch_folder.h"

namespace kelvane::test_support {

const char* kelvane_binary()
{
    return KELVANE_BINARY;
}

run_result run_program(const std::vector<std::string>& words)
{
    const fixtures::scratch_folder capture;
    const std::string out_path = capture.file("stdout");
    const std::string err_path = capture.file("stderr");

    std::vector<std::string> copies = words;
    std::vector<char*> argv;
    for (std::string& word : copies) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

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
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0) {
    }
    run_result result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.out = fixtures::read_file(out_path);
    result.err = fixtures::read_file(err_path);
    return result;
}

run_result run_kelvane(const std::vector<std::string>& args)
{
    std::vector<std::string> words{kelvane_binary()};
    words.insert(words.end(), args.begin(), args.end());
    return run_program(words);
}

}  // namespace kelvane::test_support
