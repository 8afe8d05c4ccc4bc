// Fuzz target: arbitrary bytes as an extracted track, decoded as the conversion decodes it whole: on a thread
// with the large stack, through the memory callbacks, piece by piece through one buffer. Beside it the same bytes
// are decoded through ov_read's own packing, piece by piece alike; any other byte, or another way of stopping,
// traps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio/stream_callbacks.h"
#include "audio/track_decoder.h"
#include "core/byte_cursor.h"
#include "driver/large_stack.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace {

const ov_callbacks callbacks = {kelvane::stream_read, kelvane::stream_seek, kelvane::stream_close,
                                kelvane::stream_tell};

// The same bytes through ov_read, a length at a time, as read_pcm is asked for them.
class library_decode {
public:
    library_decode(const std::uint8_t* data, std::size_t size) : bytes_(data, size), source_{bytes_}
    {
        open_ = ov_open_callbacks(&source_, &file_, nullptr, 0, callbacks) == 0;
    }
    ~library_decode()
    {
        if (open_) {
            ov_clear(&file_);
        }
    }
    library_decode(const library_decode&) = delete;
    library_decode& operator=(const library_decode&) = delete;

    [[nodiscard]] bool is_open() const { return open_; }

    // Fills up to length bytes; the bytes filled, and in stop what ended the reading short (0 when none did).
    std::uint32_t read(char* buffer, std::uint32_t length, long& stop)
    {
        std::uint32_t total = 0;
        stop = 0;
        while (total < length) {
            int bitstream = 0;
            const long got = ov_read(&file_, buffer + total, static_cast<int>(length - total), 0, 2, 1, &bitstream);
            if (got <= 0) {
                stop = got == 0 ? -1 : got;  // the end of the data as -1, so that 0 stays "filled"
                return total;
            }
            total += static_cast<std::uint32_t>(got);
        }
        return total;
    }

private:
    kelvane::memory_bytes bytes_;
    kelvane::stream_source source_;
    OggVorbis_File file_{};
    bool open_ = false;
};

// What read_pcm names for how ov_read stopped.
kelvane::read_result result_of(long stop)
{
    if (stop == 0) {
        return kelvane::read_result::filled;
    }
    return stop == OV_HOLE ? kelvane::read_result::hole : kelvane::read_result::damaged;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kelvane;
    large_stack_thread thread;
    std::string error;
    const bool started = thread.start(
        [&] {
            track_decoder decoder;
            if (decoder.open(data, size) != open_result::opened) {
                return;
            }
            library_decode library(data, size);
            if (!library.is_open()) {
                __builtin_trap();  // the decoder opened what vorbisfile alone would not
            }
            // Pieces of whole frames, as the conversion asks for them.
            const std::uint32_t piece = ((std::uint32_t{1} << 16) / decoder.frame_bytes()) * decoder.frame_bytes();
            std::vector<char> buffer(piece);
            std::vector<char> expected(piece);
            for (std::uint32_t left = decoder.pcm_length(); left != 0;) {
                const std::uint32_t step = left < piece ? left : piece;
                const read_result result = decoder.read_pcm(buffer.data(), step);
                long stop = 0;
                const std::uint32_t filled = library.read(expected.data(), step, stop);
                // Where both stop short, the bytes before the stop must still agree.
                if (result != result_of(stop) || std::memcmp(buffer.data(), expected.data(), filled) != 0) {
                    __builtin_trap();
                }
                if (result != read_result::filled) {
                    return;
                }
                left -= step;
            }
        },
        error);
    if (!started) {
        __builtin_trap();  // the tool refuses to decode without the large stack, and so does the target
    }
    thread.join();
    return 0;
}
