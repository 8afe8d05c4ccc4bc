// track_fault: why one track got no index line, decided where the failure happens and named by the entry point.
#pragma once

namespace kelvane {

enum class track_fault : unsigned char {
    not_vorbis,      // not an Ogg Vorbis stream, or its headers cannot be read
    damaged_stream,  // the decode stopped before the stream's length
    hole,            // a gap in the page sequence
    channel_change,  // a link of another channel count than the first
    too_long,        // PCM of 2 GiB or more
    past_limit,      // its PCM would end past the 4 GiB limit of music.dat
    no_memory,       // storage for its entry, its loop-point entry or its decode could not be had
    archive_read,    // reading archive B failed (every later track then fails the same way)
    write_failed,    // writing music.dat failed (nothing more is then committed)
    index_failed,    // writing its line in titles_th105.txt failed (nothing more is then committed)
};

}  // namespace kelvane
