// reference_decode: oggdec through fork and exec, with no shell in between.
#include "tests/support/reference_decode.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/scratch_folder.h"

namespace kelvane::test_support {

std::string reference_decode(const std::string& ogg)
{
    const fixtures::scratch_folder folder;
    const std::string in = folder.file("in.ogg");
    const std::string out = folder.file("out.raw");
    fixtures::write_file(in, ogg);

    std::vector<std::string> words{"oggdec", "-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o", out, in};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
        }
        execvp("oggdec", argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("oggdec failed");
    }
    return fixtures::read_file(out);
}

}  // namespace kelvane::test_support
