// The four vorbisfile stream callbacks over a stream_source (the data source vorbisfile hands back to them).
#pragma once

#include <cstddef>
#include <ogg/os_types.h>

#include "core/byte_cursor.h"

namespace kelvane {

// What vorbisfile reads through: a cursor over the stream's bytes, and whether a read found no buffer to fill.
// vorbisfile goes on after such a read (libogg has dropped the bytes it held), so nothing it delivers after one is
// trusted: its owner fails the decode for want of storage.
struct stream_source {
    byte_cursor cursor;
    bool starved = false;
};

// Reads size * nmemb bytes from the read position; returns the whole elements delivered, 0 at the end. A short
// delivery sets the stream's error state, which the next stream_seek clears. A null ptr (libogg had no buffer to
// give) reads nothing, marks the source starved and sets errno to ENOMEM.
std::size_t stream_read(void* ptr, std::size_t size, std::size_t nmemb, void* source);
// whence is SEEK_SET, SEEK_CUR or SEEK_END. Clears the error state, then moves; a target before the start or
// past the end is refused (position kept) and gives -1, as does an unknown whence. 0 on success.
int stream_seek(void* source, ogg_int64_t offset, int whence);
// Does nothing: the stream belongs to the caller of the decoder, not to vorbisfile.
int stream_close(void* source);
// The read position, or -1 while the error state is set (after a short read, until the next seek).
long stream_tell(void* source);

}  // namespace kelvane
