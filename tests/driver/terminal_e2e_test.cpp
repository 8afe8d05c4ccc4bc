// End-to-end: the usage text of the kelvane binary under a pseudo-terminal, converted for the terminal's code set,
// and through a pipe, as its bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <utmp.h>
#include <vector>

#include "tests/support/run_binary.h"
#include "tools/fixtures/scratch_folder.h"

namespace kelvane {
namespace {

// The usage text as the binary writes it to files and pipes: code page 932 bytes.
const std::string usage_code_page_932 =
    "\x8eg\x82\xa2\x95\xfb\x81" "F\n"
    "\x94\xea\x91z\x93V\x83t\x83H\x83\x8b\x83_\x82\xf0\x83h\x83\x89\x83" "b\x83O\x81\x95\x83h\x83\x8d\x83"
    "b\x83v\x82\xb7\x82\xe9\x82\xa9\x81" "A\x83R\x83\x93\x83\x5c\x81[\x83\x8b\x82\xc5\n"
    "kelvane [\x94\xea\x91z\x93V\x83t\x83H\x83\x8b\x83_\x82\xcc\x83p\x83X]\x82\xc6\x91\xc5\x82\xbf\x82\xdc"
    "\x82\xb7\x81" "B\n"
    "\n";

// The same text in UTF-8: 使い方： / 緋想天フォルダをドラッグ＆ドロップするか、コンソールで /
// kelvane [緋想天フォルダのパス]と打ちます。
const std::string usage_utf_8 =
    "\xe4\xbd\xbf\xe3\x81\x84\xe6\x96\xb9\xef\xbc\x9a\n"
    "\xe7\xb7\x8b\xe6\x83\xb3\xe5\xa4\xa9\xe3\x83\x95\xe3\x82\xa9\xe3\x83\xab\xe3\x83\x80\xe3\x82\x92\xe3\x83\x89"
    "\xe3\x83\xa9\xe3\x83\x83\xe3\x82\xb0\xef\xbc\x86\xe3\x83\x89\xe3\x83\xad\xe3\x83\x83\xe3\x83\x97\xe3\x81\x99"
    "\xe3\x82\x8b\xe3\x81\x8b\xe3\x80\x81\xe3\x82\xb3\xe3\x83\xb3\xe3\x82\xbd\xe3\x83\xbc\xe3\x83\xab\xe3\x81\xa7\n"
    "kelvane [\xe7\xb7\x8b\xe6\x83\xb3\xe5\xa4\xa9\xe3\x83\x95\xe3\x82\xa9\xe3\x83\xab\xe3\x83\x80\xe3\x81\xae\xe3"
    "\x83\x91\xe3\x82\xb9]\xe3\x81\xa8\xe6\x89\x93\xe3\x81\xa1\xe3\x81\xbe\xe3\x81\x99\xe3\x80\x82\n"
    "\n";

struct terminal_run {
    int status = -1;       // exit status, or -1 when the process did not exit normally
    std::string terminal;  // what arrived at the terminal: standard output (unless piped) and standard error
    std::string piped;     // standard output, when it went to a pipe
};

// Reads a descriptor until its end; a terminal whose other side has closed reports EIO.
std::string read_all(int descriptor)
{
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(descriptor, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return bytes;
        }
    }
}

// Runs kelvane without an argument with standard input and error on a new pseudo-terminal, and standard output
// on it too or on a pipe; environment holds the variables set for it. The terminal neither echoes nor turns "\n"
// into "\r\n", so what arrives is what the binary wrote. A line feed waits in the terminal's input for the pause
// after the usage text.
terminal_run run_on_terminal(const std::vector<std::pair<std::string, std::string>>& environment,
                             bool stdout_to_pipe)
{
    terminal_run result;
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        return result;
    }
    termios settings{};
    tcgetattr(slave, &settings);
    settings.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    tcsetattr(slave, TCSANOW, &settings);
    int pipe_ends[2] = {-1, -1};
    if (stdout_to_pipe && pipe2(pipe_ends, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed";
        return result;
    }

    const std::string program = test_support::kelvane_binary();
    const pid_t child = fork();
    if (child == 0) {
        close(master);
        if (login_tty(slave) != 0 || (stdout_to_pipe && dup2(pipe_ends[1], STDOUT_FILENO) < 0)) {
            _exit(127);
        }
        for (const auto& [name, value] : environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(slave);
    if (stdout_to_pipe) {
        close(pipe_ends[1]);
    }
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        close(master);
        return result;
    }
    EXPECT_EQ(write(master, "\n", 1), 1);
    if (stdout_to_pipe) {
        result.piped = read_all(pipe_ends[0]);
        close(pipe_ends[0]);
    }
    result.terminal = read_all(master);
    close(master);
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0) {
    }
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return result;
}

TEST(terminal_e2e_test, a_utf_8_terminal_gets_the_usage_in_utf_8_and_a_pipe_its_bytes)
{
    const struct {
        const char* name;
        const char* locale;
        bool stdout_to_pipe;
        std::string terminal;
        std::string piped;
    } rows[] = {
        {"C.UTF-8 terminal", "C.UTF-8", false, usage_utf_8, ""},
        {"C terminal: C counts as UTF-8", "C", false, usage_utf_8, ""},
        {"C.UTF-8 locale, output piped", "C.UTF-8", true, "", usage_code_page_932},
    };
    for (const auto& row : rows) {
        const terminal_run result = run_on_terminal({{"LC_ALL", row.locale}}, row.stdout_to_pipe);
        EXPECT_EQ(result.status, 0) << row.name;
        EXPECT_EQ(result.terminal, row.terminal) << row.name;
        EXPECT_EQ(result.piped, row.piped) << row.name;
    }
}

// The code page 932 locale is made by localedef into a scratch folder and reaches the binary through LOCPATH; the
// test is skipped when the machine cannot make it. Should the binary fail to load it, it would fall back to UTF-8
// and the test would fail.
TEST(terminal_e2e_test, a_code_page_932_terminal_gets_the_bytes_as_they_are)
{
    const fixtures::scratch_folder locales;
    const std::string command =
        "localedef -i ja_JP -f WINDOWS-31J '" + locales.file("ja_JP.CP932") + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == -1 || !std::filesystem::exists(locales.file("ja_JP.CP932/LC_CTYPE"))) {
        GTEST_SKIP() << "localedef could not make ja_JP.CP932";
    }
    const terminal_run result = run_on_terminal({{"LOCPATH", locales.path()}, {"LC_ALL", "ja_JP.CP932"}}, false);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.terminal, usage_code_page_932);
}

}  // namespace
}  // namespace kelvane
