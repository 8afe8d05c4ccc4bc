// Entry point of kelvane: prepares the process (the allocator's settings), sets the text locale, answers --help
// and --version, and hands the command line to the run, with the folder in wide text where the system holds it
// so (Windows).
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/run.h"
#include "platform/platform.h"
#include "text/text_conversion.h"

int main(int argc, char** argv)
{
    kelvane::platform::prepare_process();
    kelvane::select_text_locale();
    int status = 1;
    try {
        // The narrow arguments pass a folder name through the ANSI code page, which may lack its characters.
        const std::vector<std::wstring> wide = kelvane::platform::wide_arguments();
        const bool wide_given = argc >= 2 && wide.size() == static_cast<std::size_t>(argc);
        const std::wstring argument = argc == 2 ? (wide_given ? wide[1] : kelvane::to_wide(argv[1])) : L"";
        // A switch alone is answered on standard output, at a terminal and in a pipe alike, unless a folder
        // has its name: that folder is converted as any other.
        const kelvane::request asked = argc == 2 ? kelvane::request_of(argument) : kelvane::request::convert;
        if (asked != kelvane::request::convert && !kelvane::names_folder(argument)) {
            // The answer is all the command gives: one that did not reach its file fails (1).
            const bool written = kelvane::platform::write_text(
                kelvane::platform::console_stream::output,
                asked == kelvane::request::help ? kelvane::help_text(kelvane::platform::documentation_location())
                                                : kelvane::version_text());
            status = written ? 0 : 1;
        } else {
            kelvane::run_options options;
            if (wide_given) {
                options.wide_folder = wide[1];
            }
            status = kelvane::run(argc, argv, {}, options);
        }
    } catch (const std::exception& error) {
        // Only memory exhaustion gets here (while reading an archive or keying its entries).
        std::fputs(error.what(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    // The usage text has had its pause.
    if (argc >= 2) {
        kelvane::platform::hold_console_before_exit();
    }
    return status;
}
