// stream_length: libogg's page sync over each slice, so that only pages with a right checksum count.
#include "audio/stream_length.h"

#include <cstring>

#include "audio/ogg_pages.h"

namespace kelvane {
namespace {

// The identification header's packet type, its "vorbis", and the offset of its channel count.
constexpr unsigned char identification_type = 0x01;
constexpr std::size_t channels_at = 0x0b;

}  // namespace

std::uint64_t judged_pcm_bytes(const unsigned char* head, std::size_t head_size, const unsigned char* tail,
                               std::size_t tail_size)
{
    unsigned channels = 0;
    {
        page_walker walker(head, head_size);
        ogg_page page{};
        // The first whole page of the head: the stream's first page holds the identification header alone.
        for (long got = walker.next(page); got != 0; got = walker.next(page)) {
            if (got < 0) {
                continue;
            }
            const auto body_bytes = static_cast<std::size_t>(page.body_len);
            if (body_bytes > channels_at && page.body[0] == identification_type &&
                std::memcmp(page.body + 1, "vorbis", 6) == 0) {
                channels = page.body[channels_at];
            }
            break;
        }
    }
    std::int64_t frames = -1;
    {
        page_walker walker(tail, tail_size);
        ogg_page page{};
        for (long got = walker.next(page); got != 0; got = walker.next(page)) {
            if (got > 0 && ogg_page_granulepos(&page) >= 0) {
                frames = ogg_page_granulepos(&page);
            }
        }
    }
    if (channels == 0 || frames <= 0) {
        return 0;
    }
    // A granule position of a bad stream can be anything: what no track of music.dat could hold is no judgement.
    constexpr std::uint64_t most = std::uint64_t{1} << 33;
    const std::uint64_t bytes = static_cast<std::uint64_t>(frames) * channels * 2;
    return static_cast<std::uint64_t>(frames) > most || bytes > most ? 0 : bytes;
}

}  // namespace kelvane
