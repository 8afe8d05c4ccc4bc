// conversion_report: what a conversion tells the entry point as it goes and at its end: each track's fate in key
// order, and why a run failed, with the system's error code. Nothing here prints; the entry point does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/track_fault.h"
#include "driver/run_file.h"

namespace kelvane {

// Told by the conversion from the one thread that commits tracks, in key order (pcm_decoded alone from the decoding
// threads). Each call does nothing unless an
// observer overrides it.
class conversion_observer {
public:
    virtual ~conversion_observer() = default;
    // Before the first track: the number of tracks in archive B.
    virtual void conversion_started(std::size_t /*tracks*/) {}
    // Once every track is laid out: the PCM bytes of all the tracks that opened, the length that music.dat
    // reaches when none of them fails.
    virtual void pcm_total_known(std::uint64_t /*pcm_bytes*/) {}
    // Each time layout reaches further: the first tracks laid out (in key order), and the PCM bytes of those that
    // opened, music.dat's length so far if none of them fails.
    virtual void tracks_laid_out(std::size_t /*tracks*/, std::uint64_t /*pcm_bytes*/) {}
    // From a decoding thread, several at once, as a decode goes: bytes more of PCM decoded and written, of a whole
    // track or a piece. Must be quick and thread-safe: it holds up the decode.
    virtual void pcm_decoded(std::uint64_t /*bytes*/) {}
    // A track's PCM and index line are in the files; music_bytes is music.dat's committed length with it.
    virtual void track_written(const std::string& /*key*/, std::uint64_t /*music_bytes*/) {}
    // A track got no index line, and why.
    virtual void track_left_out(const std::string& /*key*/, track_fault /*fault*/) {}
    // The track's loop-point entry could not be read: the track loops whole.
    virtual void loop_entry_unread(const std::string& /*key*/) {}
};

// The observer of a run where nobody listens: this class itself, which hears every call and does nothing.
[[nodiscard]] inline conversion_observer& silent_observer() noexcept
{
    static conversion_observer silent;
    return silent;
}

// Why a conversion ended with status 1 besides the tracks it left out: what failed, which file, and the system's
// code as an errno code (on Windows too: the C runtime's, or the system's own told in its terms) where there is
// one, else 0.
struct conversion_failure {
    enum class kind : unsigned char {
        none,
        not_created,      // file could not be opened or emptied
        write_failed,     // a write of file failed
        read_failed,      // a read of file (archive B) failed
        no_memory,        // storage for some track could not be had (its line names it)
        no_thread,        // not one decoding thread could be started
        folder_busy,      // another run is converting the folder: no file was changed
    };
    kind what = kind::none;
    run_file file = run_file::music;  // the file that not_created, write_failed and read_failed name
    int error = 0;
};

// What a conversion reports besides its status.
struct conversion_result {
    conversion_failure failure;  // the first cause of a status 1
    std::string message;         // the text printed everywhere today (no decoding thread), or empty
    std::size_t tracks_written = 0;
    std::size_t tracks_left_out = 0;
    std::uint64_t music_bytes = 0;  // music.dat's length at the end
    std::size_t workers_ran = 0;    // the decoding threads started
    bool interrupted = false;       // a signal stopped the conversion; the files hold the tracks counted written
};

}  // namespace kelvane
