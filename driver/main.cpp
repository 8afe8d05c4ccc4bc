// Entry point of kelvane: sets the text locale and hands the command line to the run.
#include <cstdio>
#include <exception>

#include "driver/large_stack.h"
#include "driver/run.h"
#include "driver/text_conversion.h"

int main(int argc, char** argv)
{
    kelvane::select_text_locale();
    try {
        return kelvane::call_on_large_stack([argc, argv] { return kelvane::run(argc, argv); });
    } catch (const std::exception& error) {
        // Only memory exhaustion gets here (while reading an archive, decoding or writing).
        std::fputs(error.what(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        return 1;
    }
}
