// Entry point of kelvane: prepares the process (the allocator's settings), sets the text locale and hands the
// command line to the run.
#include <cstdio>
#include <exception>

#include "driver/run.h"
#include "platform/platform.h"
#include "text/text_conversion.h"

int main(int argc, char** argv)
{
    kelvane::platform::prepare_process();
    kelvane::select_text_locale();
    try {
        return kelvane::run(argc, argv);
    } catch (const std::exception& error) {
        // Only memory exhaustion gets here (while reading an archive or keying its entries).
        std::fputs(error.what(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        return 1;
    }
}
