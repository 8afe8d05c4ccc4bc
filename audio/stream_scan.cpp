// The stream scan over libogg's page sync and stream state and libvorbis's header and packet readers; no audio
// is decoded, only each packet's mode (and so its block size) is read.
#include "audio/stream_scan.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include "core/little_endian.h"

namespace kelvane {
namespace {

// libogg gets the stream in slices of this size, so that its sync buffer never holds a copy of the whole.
constexpr std::size_t feed_bytes = 64 * 1024;

// Page header fields (offsets in hex).
constexpr std::size_t header_fixed_bytes = 0x1b;  // the fixed part, then one lacing value per segment
constexpr std::size_t flags_at = 0x05;
constexpr std::size_t granule_at = 0x06;
constexpr std::size_t serial_at = 0x0e;
constexpr std::size_t page_number_at = 0x12;
constexpr std::size_t segments_at = 0x1a;
constexpr unsigned char continued_flag = 0x01;
constexpr unsigned char first_page_flag = 0x02;
constexpr unsigned char last_page_flag = 0x04;

constexpr int header_packets = 3;

// The header fields of one page that the scan judges, read from its bytes (libogg has checked its checksum).
struct page_fields {
    unsigned char flags = 0;
    std::int64_t granule = 0;
    std::uint32_t serial = 0;
    std::uint32_t number = 0;
    int packet_ends = 0;         // lacing values below 255
    bool leaves_open = false;    // the last lacing value is 255: a packet goes on in the next page
};

bool read_page_fields(const ogg_page& page, page_fields& fields)
{
    if (page.header == nullptr || page.header_len < 0 ||
        static_cast<std::size_t>(page.header_len) < header_fixed_bytes) {
        return false;
    }
    const unsigned char* h = page.header;
    const std::size_t segments = h[segments_at];
    if (static_cast<std::size_t>(page.header_len) != header_fixed_bytes + segments) {
        return false;
    }
    fields.flags = h[flags_at];
    const std::uint64_t granule = static_cast<std::uint64_t>(read_u32le(h + granule_at)) |
                                  (static_cast<std::uint64_t>(read_u32le(h + granule_at + 4)) << 32);
    fields.granule = static_cast<std::int64_t>(granule);  // -1 is all bits set
    fields.serial = read_u32le(h + serial_at);
    fields.number = read_u32le(h + page_number_at);
    fields.packet_ends = 0;
    for (std::size_t i = 0; i < segments; ++i) {
        if (h[header_fixed_bytes + i] < 255) {
            ++fields.packet_ends;
        }
    }
    fields.leaves_open = segments > 0 && h[header_fixed_bytes + segments - 1] == 255;
    return true;
}

// libogg's page sync over bytes in memory, fed in slices.
class page_reader {
public:
    page_reader(const unsigned char* data, std::size_t size) : data_(data), size_(size) { ogg_sync_init(&sync_); }
    ~page_reader() { ogg_sync_clear(&sync_); }
    page_reader(const page_reader&) = delete;
    page_reader& operator=(const page_reader&) = delete;

    // ogg_sync_pageseek's result: the length of the next page, minus the bytes skipped, or 0 when the data ends.
    long next(ogg_page& page)
    {
        while (true) {
            const long result = ogg_sync_pageseek(&sync_, &page);
            if (result != 0) {
                const auto length = static_cast<std::size_t>(result > 0 ? result : -result);
                walked_ += length;
                if (result > 0) {
                    in_pages_ += length;
                }
                return result;
            }
            if (fed_ == size_) {
                return 0;
            }
            const std::size_t slice = std::min(feed_bytes, size_ - fed_);
            char* buffer = ogg_sync_buffer(&sync_, static_cast<long>(slice));
            if (buffer == nullptr) {
                return -1;
            }
            std::memcpy(buffer, data_ + fed_, slice);
            if (ogg_sync_wrote(&sync_, static_cast<long>(slice)) != 0) {
                return -1;
            }
            fed_ += slice;
        }
    }

    // The bytes that the pages and skips so far cover, from the start; and those in pages alone.
    [[nodiscard]] std::size_t walked() const { return walked_; }
    [[nodiscard]] std::size_t in_pages() const { return in_pages_; }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t fed_ = 0;
    std::size_t walked_ = 0;
    std::size_t in_pages_ = 0;
    ogg_sync_state sync_;
};

// The frames the audio packets decode to, and the rule that each granule position must meet.
class frame_counter {
public:
    // Counts one audio packet of block_size; false when a granule position it carries (-1: none) disagrees.
    bool count(long block_size, std::int64_t granule, bool last_page)
    {
        // The first packet only primes the overlap; each later one gives the half of both blocks that overlap.
        const std::int64_t gives = previous_block_ == 0 ? 0 : (previous_block_ + block_size) / 4;
        previous_block_ = block_size;
        decoded_ += gives;
        if (granule == -1) {
            return true;
        }
        if (!anchored_) {
            anchored_ = true;
            // A trim reaches back no further than the samples libvorbis still holds: this packet's.
            if (granule < 0 || granule > decoded_ || decoded_ - granule > gives) {
                return false;
            }
            // On the last page the trim cuts the end, otherwise the start; both leave the position exact.
            trim_start_ = last_page ? 0 : decoded_ - granule;
            last_granule_ = granule;
            return true;
        }
        const std::int64_t position = decoded_ - trim_start_;
        if (last_page ? granule > position || granule < position - gives : granule != position) {
            return false;
        }
        last_granule_ = granule;
        return true;
    }

    // The frames a whole decode delivers: the last granule position, the start being at frame 0.
    [[nodiscard]] std::int64_t frames() const { return last_granule_; }

private:
    long previous_block_ = 0;
    std::int64_t decoded_ = 0;
    bool anchored_ = false;
    std::int64_t trim_start_ = 0;
    std::int64_t last_granule_ = 0;
};

// The libogg and libvorbis state of one scan, each part cleared on destruction if it was set up.
class stream_scanner {
public:
    stream_scanner(const unsigned char* data, std::size_t size) : pages_(data, size), size_(size)
    {
        vorbis_info_init(&info_);
        vorbis_comment_init(&comment_);
    }
    ~stream_scanner()
    {
        if (block_ready_) {
            vorbis_block_clear(&block_);
        }
        if (dsp_ready_) {
            vorbis_dsp_clear(&dsp_);
        }
        if (stream_ready_) {
            ogg_stream_clear(&stream_);
        }
        vorbis_comment_clear(&comment_);
        vorbis_info_clear(&info_);
    }
    stream_scanner(const stream_scanner&) = delete;
    stream_scanner& operator=(const stream_scanner&) = delete;

    bool scan(stream_shape& shape)
    {
        ogg_page page;
        while (true) {
            const long result = pages_.next(page);
            if (result < 0) {
                return false;  // bytes that lie in no page, a bad checksum among them
            }
            if (result == 0) {
                break;
            }
            if (!take_page(page)) {
                return false;
            }
        }
        if (pages_.in_pages() != size_ || headers_ < header_packets || open_packet_) {
            return false;
        }
        shape.channels = info_.channels;
        shape.rate = info_.rate;
        shape.frames = counter_.frames();
        return true;
    }

private:
    bool take_page(ogg_page& page)
    {
        page_fields fields;
        if (ended_ || !read_page_fields(page, fields)) {
            return false;
        }
        const bool first = (fields.flags & first_page_flag) != 0;
        if (!stream_ready_) {
            if (!first || ogg_stream_init(&stream_, static_cast<int>(fields.serial)) != 0) {
                return false;
            }
            stream_ready_ = true;
            serial_ = fields.serial;
        } else if (first || fields.serial != serial_ || fields.number != page_number_ + 1 ||
                   page_number_ == UINT32_MAX) {
            return false;
        }
        page_number_ = fields.number;
        ended_ = (fields.flags & last_page_flag) != 0;
        // libogg joins a page that does not say it continues onto an open packet, and drops the start of one that
        // says so when nothing was open: either way packets would change without a hole being reported.
        const bool has_segments = fields.packet_ends > 0 || fields.leaves_open;
        if (has_segments && ((fields.flags & continued_flag) != 0) != open_packet_) {
            return false;
        }
        if (has_segments) {
            open_packet_ = fields.leaves_open;
        }
        if ((fields.packet_ends == 0) != (fields.granule == -1)) {
            return false;
        }
        if (ogg_stream_pagein(&stream_, &page) != 0) {
            return false;
        }
        const int headers_before = headers_;
        bool audio_here = false;
        ogg_packet packet;
        while (true) {
            const int result = ogg_stream_packetout(&stream_, &packet);
            if (result == 0) {
                break;
            }
            if (result < 0) {
                return false;  // a hole
            }
            if (headers_ < header_packets) {
                if (!take_header(packet)) {
                    return false;
                }
            } else {
                audio_here = true;
                if (!take_audio(packet)) {
                    return false;
                }
            }
        }
        // The headers have pages of their own, at granule position 0, and audio begins on a fresh page.
        if (headers_ > headers_before && (audio_here || open_packet_ || fields.granule != 0)) {
            return false;
        }
        return true;
    }

    bool take_header(ogg_packet& packet)
    {
        if (vorbis_synthesis_headerin(&info_, &comment_, &packet) != 0) {
            return false;
        }
        ++headers_;
        if (headers_ < header_packets) {
            return true;
        }
        // Builds the codebook tables, as a decode would; a stream whose tables cannot be built fails here.
        if (vorbis_synthesis_init(&dsp_, &info_) != 0) {
            return false;
        }
        dsp_ready_ = true;
        if (vorbis_block_init(&dsp_, &block_) != 0) {
            return false;
        }
        block_ready_ = true;
        return true;
    }

    bool take_audio(ogg_packet& packet)
    {
        // Refuses exactly the packets that a full synthesis refuses: a header, an unknown mode, a short packet.
        if (vorbis_synthesis_trackonly(&block_, &packet) != 0) {
            return false;
        }
        const long block_size = vorbis_info_blocksize(&info_, block_.W);
        if (block_size <= 0) {
            return false;
        }
        return counter_.count(block_size, packet.granulepos, packet.e_o_s != 0);
    }

    page_reader pages_;
    std::size_t size_;

    ogg_stream_state stream_{};
    vorbis_info info_;
    vorbis_comment comment_;
    vorbis_dsp_state dsp_{};
    vorbis_block block_{};
    bool stream_ready_ = false;
    bool dsp_ready_ = false;
    bool block_ready_ = false;

    std::uint32_t serial_ = 0;
    std::uint32_t page_number_ = 0;
    bool ended_ = false;
    bool open_packet_ = false;
    int headers_ = 0;
    frame_counter counter_;
};

}  // namespace

bool scan_stream(const unsigned char* data, std::size_t size, stream_shape& shape)
{
    if (data == nullptr && size != 0) {
        return false;
    }
    stream_scanner scanner(data, size);
    stream_shape found;
    if (!scanner.scan(found)) {
        return false;
    }
    shape = found;
    return true;
}

bool scan_is_clean(const unsigned char* data, std::size_t size)
{
    stream_shape shape;
    return scan_stream(data, size, shape);
}

std::size_t find_stream_end(const unsigned char* data, std::size_t size)
{
    if (data == nullptr) {
        return size;
    }
    page_reader pages(data, size);
    std::size_t end = 0;
    bool found = false;
    std::uint32_t serial = 0;
    std::set<std::uint32_t> finished;  // the serial numbers of the runs of pages before the current one
    ogg_page page;
    while (true) {
        const long result = pages.next(page);
        if (result == 0) {
            break;
        }
        if (result < 0) {
            continue;  // bytes between pages
        }
        page_fields fields;
        if (!read_page_fields(page, fields)) {
            return size;
        }
        if (found && fields.serial != serial) {
            finished.insert(serial);
            if (finished.count(fields.serial) != 0) {
                return size;  // a stream that comes back after another one
            }
        }
        serial = fields.serial;
        found = true;
        end = pages.walked();
    }
    return found ? end : size;
}

std::int64_t find_seek_floor(const unsigned char* data, std::size_t size)
{
    constexpr std::int64_t no_floor = std::numeric_limits<std::int64_t>::max();
    if (data == nullptr) {
        return no_floor;
    }
    page_reader pages(data, size);
    ogg_stream_state stream{};
    bool stream_ready = false;
    int packets = 0;
    int fenceposts = 0;
    std::int64_t floor = no_floor;
    ogg_page page;
    while (fenceposts < 2) {
        const long result = pages.next(page);
        if (result == 0) {
            break;
        }
        if (result < 0) {
            continue;
        }
        if (!stream_ready) {
            if (ogg_stream_init(&stream, ogg_page_serialno(&page)) != 0) {
                break;
            }
            stream_ready = true;
        }
        if (ogg_stream_pagein(&stream, &page) != 0) {
            continue;  // another stream's page
        }
        bool audio_ends_here = false;
        ogg_packet packet;
        while (true) {
            const int out = ogg_stream_packetout(&stream, &packet);
            if (out == 0) {
                break;
            }
            if (out > 0 && ++packets > header_packets) {
                audio_ends_here = true;
            }
        }
        if (audio_ends_here && ++fenceposts == 2) {
            floor = ogg_page_granulepos(&page);
        }
    }
    if (stream_ready) {
        ogg_stream_clear(&stream);
    }
    return floor;
}

}  // namespace kelvane
