// The vorbisfile stream callbacks: thin adapters from vorbisfile's stdio-like calls to a stream_source's cursor.
#include "audio/stream_callbacks.h"

#include <cerrno>
#include <cstdio>

namespace kelvane {
namespace {

stream_source& source_of(void* source)
{
    return *static_cast<stream_source*>(source);
}

byte_cursor& stream_of(void* source)
{
    return source_of(source).cursor;
}

}  // namespace

std::size_t stream_read(void* ptr, std::size_t size, std::size_t nmemb, void* source)
{
    if (size == 0) {
        return 0;
    }
    // vorbisfile reads into the buffer libogg gave it, null when libogg's storage ran out: nothing is read, and
    // errno makes vorbisfile report a failed read, never an early end of the stream (which could shorten the
    // length that its open finds).
    if (ptr == nullptr) {
        source_of(source).starved = true;
        errno = ENOMEM;
        return 0;
    }
    // vorbisfile asks with size 1; a product that wraps only asks for less, and the count stays whole elements.
    return stream_of(source).read(ptr, size * nmemb) / size;
}

int stream_seek(void* source, ogg_int64_t offset, int whence)
{
    stream_origin from = stream_origin::start;
    switch (whence) {
    case SEEK_SET: from = stream_origin::start; break;
    case SEEK_CUR: from = stream_origin::current; break;
    case SEEK_END: from = stream_origin::end; break;
    default: return -1;
    }
    byte_cursor& stream = stream_of(source);
    // Reading to the end leaves the error state set; vorbisfile seeks back after that and must be able to.
    stream.clear_error();
    return stream.seek(offset, from) ? 0 : -1;
}

int stream_close(void* /*source*/)
{
    return 0;
}

long stream_tell(void* source)
{
    const byte_cursor& stream = stream_of(source);
    if (stream.has_error()) {
        return -1;
    }
    // The position is at most the stream's size, which comes from a 32-bit entry size.
    return static_cast<long>(stream.tell());
}

}  // namespace kelvane
