// track: a track's stage on its way through the conversion, as one value, and the facts each stage adds. Each
// kind of fact has one writer, named beside it; the entries and their reads are the coordinator's record of the
// track (convert_tracks.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/loop_points.h"
#include "audio/track_decoder.h"
#include "core/track_fault.h"

namespace kelvane {

// In the order a track goes through them; a redo takes a decoded track back to decoding.
enum class track_stage : unsigned char {
    unread,    // its entries are not read (a read refused while others were on their way is read again)
    opening,   // read; its open is queued or runs
    opened,    // its open is known, or it has nothing to open (its read failed): it waits for its layout
    deferred,  // laid out on a disk found full: it waits to be decoded whole at its true place, alone
    decoding,  // laid out; tasks of it are queued or run
    checking,  // every piece of it is done and sound: its joints wait to be compared
    decoded,   // its decode is decided and no task of it is queued or runs: it waits for its commit
    finished,  // committed or left out
};

// What opening a track's stream told: whether it opened, and then its length, frame size, frames and links; and
// the entry's bytes that the library is given (up to the end of its last page).
struct opened_stream {
    open_result result = open_result::not_vorbis;
    std::uint32_t pcm_length = 0;
    std::uint32_t frame_bytes = 0;
    std::int64_t frames = 0;
    long links = 0;
    std::size_t bytes = 0;
};

// Written by the open task; the coordinator keeps them from its completion on.
struct open_facts {
    opened_stream stream{open_result::no_memory};
    std::uint64_t decoder_bytes = 0;  // what one decoder of the stream is counted at
    std::size_t stack_bytes = 0;      // the stack one decoder of the stream runs on
    bool scan_clean = false;          // the scan allows a split
    std::int64_t seek_floor = 0;      // the scan's, where it allows a split (stream_shape::seek_floor)
    bool has_points = false;
    loop_points points;
    int read_error = 0;  // the stream's read of the archive file failed (read_failed): the system's code
};

// How a track's decode ended, as the commit sees it.
enum class decode_end : unsigned char {
    pending,       // not yet decided
    filled,        // every byte of the track is at offset
    failed,        // the stream cannot be decoded whole (fault says why)
    no_memory,     // storage for its decode could not be had
    write_failed,  // the stream decodes whole, but a write of its bytes failed
};

// Written by the plan alone: from a whole decode's result, or from its pieces' results and their joints.
struct decode_facts {
    decode_end end = decode_end::pending;
    track_fault fault = track_fault::damaged_stream;
    std::uint64_t offset = 0;  // where its bytes lie: its predicted offset, or its true offset after a redo
    int write_error = 0;       // write_failed: the system's code
    int read_error = 0;        // failed for a read of the archive file (archive_read): the system's code
};

// What one piece's task came to (the frames it decoded past its end travel apart, on account).
struct piece_result {
    enum class kind : unsigned char { filled, failed, no_memory, write_failed };
    kind what = kind::filled;
    int write_error = 0;
};

}  // namespace kelvane
