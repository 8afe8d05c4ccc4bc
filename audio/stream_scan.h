// scan_stream: one pass over a whole Ogg Vorbis stream in memory, its pages and packets, without decoding audio,
// that says whether the stream is clean enough to be decoded in pieces that each seek to their start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/byte_window.h"

namespace kelvane {

// What a clean stream holds, as its headers and its last granule position say.
struct stream_shape {
    int channels = 0;
    long rate = 0;
    std::int64_t frames = 0;  // the frames a whole decode delivers (vorbisfile's ov_pcm_total)
    // The granule position of the second audio page on which a packet ends, as find_seek_floor finds it (the
    // largest value with fewer than two such pages): a piece's seek needs no walk of its own for it.
    std::int64_t seek_floor = 0;
};

// Clean means all of these:
// - pages: every byte lies in a page with a right checksum, one serial number, page numbers consecutive, the
//   first-page flag on the first page only, nothing after the last-page flag; a page continues a packet exactly
//   when the page before left one open, and the stream ends on a packet's end;
// - packets: exactly three header packets that libvorbis accepts, on pages of their own with granule position 0,
//   then audio packets that libvorbis accepts each (one it refused, vorbisfile would drop unannounced);
// - granule positions: -1 exactly on the pages where no packet ends; every other one equal to the frames the
//   packets up to it decode to, counted from their block sizes, except that the first one may trim the start and
//   the last page's may trim the end, each by no more than its last packet gives.
// On such a stream a whole decode delivers exactly shape.frames, and a decode that seeks lands where the granule
// positions say (track_decoder::seek, which decodes from the start up to find_seek_floor). Calls libvorbis,
// which sets up the codebooks on the stack (about 12 bytes per entry, as the setup header claims them): run it
// where a decode would run. shape is written only when the stream is clean.
[[nodiscard]] bool scan_stream(const unsigned char* data, std::size_t size, stream_shape& shape);
// The same over the first size bytes of a window (a failed read of the file leaves the stream not clean).
[[nodiscard]] bool scan_stream(byte_window& window, std::size_t size, stream_shape& shape);

// scan_stream without the shape.
[[nodiscard]] bool scan_is_clean(const unsigned char* data, std::size_t size);

}  // namespace kelvane
