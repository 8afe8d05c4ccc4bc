// The vorbisfile stream callbacks: thin adapters from vorbisfile's stdio-like calls to a stream_source's cursor.
#include "audio/stream_callbacks.h"

#include <cerrno>
#include <cstdio>
#include <new>

namespace kelvane {
namespace {

stream_source& source_of(void* source)
{
    return *static_cast<stream_source*>(source);
}

stream_bytes& stream_of(void* source)
{
    return source_of(source).bytes;
}

}  // namespace

std::unique_ptr<stream_bytes> memory_bytes::fresh() const
{
    return std::unique_ptr<stream_bytes>(new (std::nothrow) memory_bytes(data_, size_));
}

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
    stream_bytes& stream = stream_of(source);
    const std::size_t delivered = stream.read(ptr, size * nmemb) / size;
    // A file that failed is a failed read to vorbisfile, never the stream's end: searching back from an end that
    // reads as nothing, its open would look for a page without end.
    if (stream.failed()) {
        errno = stream.error() != 0 ? stream.error() : EIO;
    }
    return delivered;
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
    stream_bytes& stream = stream_of(source);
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
    const stream_bytes& stream = stream_of(source);
    if (stream.has_error()) {
        return -1;
    }
    // The position is at most the stream's size, which comes from a 32-bit entry size.
    return static_cast<long>(stream.tell());
}

}  // namespace kelvane
