// The stream scan over the page walk, libogg's stream state and libvorbis's header and packet readers; no audio
// is decoded, only each packet's mode (and so its block size) is read.
#include "audio/stream_scan.h"

#include <limits>
#include <new>

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include "audio/ogg_pages.h"

namespace kelvane {
namespace {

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
    stream_scanner(byte_window& window, std::size_t size) : pages_(window, size), size_(size)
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
        if (pages_.in_pages() != size_ || headers_ < vorbis_header_packets || open_packet_) {
            return false;
        }
        shape.channels = info_.channels;
        shape.rate = info_.rate;
        shape.frames = counter_.frames();
        shape.seek_floor = seek_floor_;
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
            if (!first) {
                return false;
            }
            // A failed init has cleared what it took.
            if (ogg_stream_init(&stream_, static_cast<int>(fields.serial)) != 0) {
                throw std::bad_alloc();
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
            require_stream_storage(stream_);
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
            if (headers_ < vorbis_header_packets) {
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
        if (audio_here && ++floor_pages_ == 2) {
            seek_floor_ = fields.granule;
        }
        return true;
    }

    bool take_header(ogg_packet& packet)
    {
        if (vorbis_synthesis_headerin(&info_, &comment_, &packet) != 0) {
            return false;
        }
        ++headers_;
        if (headers_ < vorbis_header_packets) {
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

    page_walker pages_;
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
    int floor_pages_ = 0;  // audio pages on which a packet ends, up to the second
    std::int64_t seek_floor_ = std::numeric_limits<std::int64_t>::max();
};

}  // namespace

bool scan_stream(const unsigned char* data, std::size_t size, stream_shape& shape)
{
    if (data == nullptr && size != 0) {
        return false;
    }
    byte_window window(data, size);
    return scan_stream(window, size, shape);
}

bool scan_stream(byte_window& window, std::size_t size, stream_shape& shape)
{
    if (size > window.size()) {
        return false;
    }
    stream_scanner scanner(window, size);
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

}  // namespace kelvane
