// Entry point of kelvane: fixes the allocator's mapping threshold, sets the text locale and hands the command line
// to the run.
#include <cstdio>
#include <exception>
#include <malloc.h>

#include "driver/run.h"
#include "driver/text_conversion.h"

int main(int argc, char** argv)
{
    // glibc raises its mapping threshold to the size of the last large block freed and keeps later blocks
    // below it in its heap, where the freed ones stay resident beside the next track's. A fixed threshold keeps
    // every extracted entry in a mapping of its own, returned when the track is done.
    // (The PCM storage is a mapping kept by the conversion itself.)
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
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
