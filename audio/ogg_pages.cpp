// The page walks over libogg: the page header's fields, the walk in slices, the stream's end and seek floor, and
// vorbisfile's way of finding pages and headers (its read size and search bound, copied from its open).
#include "audio/ogg_pages.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include <vorbis/codec.h>

#include "core/little_endian.h"

namespace kelvane {
namespace {

// Where libogg's buffer for bytes was to be: null when it could not be had.
char* sync_buffer(ogg_sync_state& sync, std::size_t bytes)
{
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes));
    if (buffer == nullptr) {
        throw std::bad_alloc();
    }
    return buffer;
}

// vorbisfile reads its source in pieces of read_size bytes, and looks for the next page only within page_reach
// bytes of where it stands (its READSIZE and CHUNKSIZE).
constexpr std::size_t read_size = 2048;
constexpr std::size_t page_reach = 65536;

constexpr auto header_count = static_cast<std::size_t>(vorbis_header_packets);

// Copies the bytes out, because the packet points into the stream state's own buffer, which later
// pages may move or overwrite. The caller makes sure that count is below header_count.
void keep_packet(link_headers& link, const ogg_packet& packet)
{
    const auto* bytes = packet.packet;
    link.packets[link.count].assign(bytes, bytes + packet.bytes);
    ++link.count;
}

}  // namespace

// libogg clears a stream whose storage it could not grow, and ogg_stream_check then reports it.
// Calling this after ogg_stream_pagein tells lost memory apart from a page that was merely
// refused.
void require_stream_storage(ogg_stream_state& stream)
{
    if (ogg_stream_check(&stream) != 0) {
        throw std::bad_alloc();
    }
}

ogg_stream::ogg_stream(int serial)
{
    // A failed init has cleared what it took.
    if (ogg_stream_init(&stream_, serial) != 0) {
        throw std::bad_alloc();
    }
}

// Checks the lengths before it writes anything, so a false return leaves fields as they were. The
// segment count is read only once the fixed part is known to be there, and the header must then be
// exactly that part plus one lacing value per segment.
bool read_page_fields(const ogg_page& page, page_fields& fields)
{
    if (page.header == nullptr || page.header_len < 0 ||
        static_cast<std::size_t>(page.header_len) < page_fixed_bytes) {
        return false;
    }
    const unsigned char* h = page.header;
    const std::size_t segments = h[page_segments_at];
    if (static_cast<std::size_t>(page.header_len) != page_fixed_bytes + segments) {
        return false;
    }
    fields.flags = h[page_flags_at];
    const std::uint64_t granule = static_cast<std::uint64_t>(read_u32le(h + page_granule_at)) |
                                  (static_cast<std::uint64_t>(read_u32le(h + page_granule_at + 4)) << 32);
    fields.granule = static_cast<std::int64_t>(granule);  // -1 is all bits set
    fields.serial = read_u32le(h + page_serial_at);
    fields.number = read_u32le(h + page_number_at);
    fields.packet_ends = 0;
    for (std::size_t i = 0; i < segments; ++i) {
        // A lacing value below 255 ends a packet, and 255 means that it goes on. Lacing values of
        // 255, 10, 255 give one packet end and leave a second packet open for the next page.
        if (h[page_fixed_bytes + i] < 255) {
            ++fields.packet_ends;
        }
    }
    fields.leaves_open = segments > 0 && h[page_fixed_bytes + segments - 1] == 255;
    return true;
}

// Returns a page's length, the negated count of bytes skipped between pages, or 0 when the bytes
// run out. Both kinds of length go into walked_, so after a page it is the offset just past that
// page; in_pages_ leaves the skipped bytes out. A new slice is fed only when libogg asks for more.
long page_walker::next(ogg_page& page)
{
    while (true) {
        const long result = ogg_sync_pageseek(sync_.get(), &page);
        if (result != 0) {
            const auto length = static_cast<std::size_t>(result > 0 ? result : -result);
            walked_ += length;
            if (result > 0) {
                in_pages_ += length;
            }
            return result;
        }
        const std::size_t size = std::min(limit_, window_->size());
        if (fed_ >= size) {
            return 0;
        }
        const std::span<const unsigned char> slice =
            window_->view(fed_, std::min(page_walk_slice_bytes, size - fed_));
        if (slice.empty()) {
            return 0;  // the file failed: its bytes end here
        }
        char* buffer = sync_buffer(*sync_.get(), slice.size());
        std::memcpy(buffer, slice.data(), slice.size());
        // Refused only for more bytes than the buffer was asked for, which slice never is.
        (void)ogg_sync_wrote(sync_.get(), static_cast<long>(slice.size()));
        fed_ += slice.size();
    }
}

// Follows the serial numbers in page order and moves the end forward until a page breaks the rule;
// refused_ then stays set and end_ keeps its place. With serials 1, 1, 2, 1 the third page puts 1
// among the finished streams, so the fourth is refused and the end stays after the third.
void stream_end_rule::take(const ogg_page& page, std::size_t page_end)
{
    page_fields fields;
    if (refused_ || !read_page_fields(page, fields)) {
        refused_ = true;
        return;
    }
    if (found_ && fields.serial != serial_) {
        finished_.push_back(serial_);
        if (std::find(finished_.begin(), finished_.end(), fields.serial) != finished_.end()) {
            refused_ = true;  // a stream that comes back after another one
            return;
        }
    }
    serial_ = fields.serial;
    found_ = true;
    end_ = page_end;
}

std::size_t find_stream_end(byte_window& window)
{
    page_walker pages(window);
    stream_end_rule rule;
    ogg_page page;
    while (true) {
        const long result = pages.next(page);
        if (result == 0) {
            break;
        }
        if (result > 0) {  // less than 0: bytes between pages
            rule.take(page, pages.walked());
        }
    }
    return rule.end(window.size());
}

std::size_t find_stream_end(const unsigned char* data, std::size_t size)
{
    if (data == nullptr) {
        return size;
    }
    byte_window window(data, size);
    return find_stream_end(window);
}

// Gives the granule position of the second page on which an audio packet ends, or the largest
// int64 when the data has fewer than two such pages. Only the stream of the first page found is
// followed.
std::int64_t find_seek_floor(const unsigned char* data, std::size_t size)
{
    constexpr std::int64_t no_floor = std::numeric_limits<std::int64_t>::max();
    if (data == nullptr) {
        return no_floor;
    }
    page_walker pages(data, size);
    std::optional<ogg_stream> stream;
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
            continue;  // bytes between pages
        }
        if (!stream) {
            stream.emplace(ogg_page_serialno(&page));
        }
        // A refusal is expected for a page with another serial number, but it may also mean that
        // the stream lost its storage, so that is checked before the page is passed over.
        if (ogg_stream_pagein(stream->get(), &page) != 0) {
            require_stream_storage(*stream->get());
            continue;  // another stream's page
        }
        bool audio_ends_here = false;
        ogg_packet packet;
        while (true) {
            const int out = ogg_stream_packetout(stream->get(), &packet);
            if (out == 0) {
                break;
            }
            // A negative result marks a gap and is not counted. The first three packets are the
            // headers, so the fourth is the first audio packet. However many audio packets end on
            // a page, it makes one fencepost.
            if (out > 0 && ++packets > vorbis_header_packets) {
                audio_ends_here = true;
            }
        }
        if (audio_ends_here && ++fenceposts == 2) {
            floor = ogg_page_granulepos(&page);
        }
    }
    return floor;
}

// A move drops the bytes libogg has buffered, since they belong to the old place. Seeking to the
// current offset keeps them, and with them source_, which may be ahead of offset_.
void vorbisfile_page_search::seek(std::size_t offset)
{
    if (offset != offset_) {
        offset_ = offset;
        source_ = offset;
        ogg_sync_reset(sync_.get());
    }
}

// offset_ follows what libogg has consumed, while source_ follows what has been read. The reach
// limits where a page may begin, not where it ends: a page that starts just before boundary is
// still returned, with offset_ left past its end.
bool vorbisfile_page_search::next_page(ogg_page& page)
{
    const std::size_t boundary = offset_ + page_reach;
    for (;;) {
        if (offset_ >= boundary) {
            return false;
        }
        const long found = ogg_sync_pageseek(sync_.get(), &page);
        if (found < 0) {
            offset_ += static_cast<std::size_t>(-found);
        } else if (found == 0) {
            if (!read_more()) {
                return false;
            }
        } else {
            offset_ += static_cast<std::size_t>(found);
            return true;
        }
    }
}

bool vorbisfile_page_search::read_more()
{
    const std::size_t size = window_.size();
    // The comparison comes first because source_ may have been set at or past the end, where the
    // unsigned subtraction would wrap.
    const std::size_t count = source_ < size ? std::min(read_size, size - source_) : 0;
    // The work is charged before the bytes are read, so a spent meter ends the search just as the
    // end of the data does.
    if (count == 0 || !work_.charge(count)) {
        return false;
    }
    const std::span<const unsigned char> bytes = window_.view(source_, count);
    if (bytes.empty()) {
        return false;  // the file failed: its bytes end here
    }
    char* buffer = sync_buffer(*sync_.get(), read_size);
    std::memcpy(buffer, bytes.data(), bytes.size());
    ogg_sync_wrote(sync_.get(), static_cast<long>(bytes.size()));
    source_ += bytes.size();
    return true;
}

// Goes through a group of first pages to pick the first Vorbis stream, then gathers that stream's
// packets until there are three. An early return hands back what was kept so far, with whole
// false.
link_headers fetch_headers(vorbisfile_page_search& search)
{
    link_headers link;
    ogg_page page;
    if (!search.next_page(page)) {
        return link;
    }
    ogg_stream stream;
    bool stream_set = false;
    std::vector<int> serials;
    while (ogg_page_bos(&page) != 0) {
        // The search already stands past this page, so its start is found by taking the page's
        // length off.
        link.first_pages.push_back(search.offset() - static_cast<std::size_t>(page.header_len + page.body_len));
        const int serial = ogg_page_serialno(&page);
        // A serial number that comes twice in one group ends the search for headers.
        if (std::find(serials.begin(), serials.end(), serial) != serials.end()) {
            return link;
        }
        serials.push_back(serial);
        // Until a Vorbis stream is found, each first page is tried in the same stream state, reset
        // to that page's serial number. Once one is chosen, later first pages are only recorded.
        if (!stream_set) {
            ogg_stream_reset_serialno(stream.get(), serial);
            (void)ogg_stream_pagein(stream.get(), &page);
            require_stream_storage(*stream.get());
            ogg_packet packet;
            if (ogg_stream_packetout(stream.get(), &packet) > 0 && vorbis_synthesis_idheader(&packet) != 0) {
                stream_set = true;
                keep_packet(link, packet);
            }
        }
        if (!search.next_page(page)) {
            return link;
        }
        // The chosen stream's next page must be fed here, since the loop below starts by taking
        // packets out and would otherwise miss it. A page of another stream that is not a first
        // page ends the loop by its condition.
        if (stream_set && stream.get()->serialno == ogg_page_serialno(&page)) {
            (void)ogg_stream_pagein(stream.get(), &page);
            require_stream_storage(*stream.get());
            break;
        }
    }
    if (!stream_set) {
        return link;
    }
    // One first page of another stream is passed over while the headers are gathered; a second one
    // ends the attempt.
    bool other_group = false;
    while (link.count < header_count) {
        // One page may end several headers, so the stream is drained before another page is read.
        // Once the third packet is kept, no further page is asked for.
        while (link.count < header_count) {
            ogg_packet packet;
            const int got = ogg_stream_packetout(stream.get(), &packet);
            if (got == 0) {
                break;
            }
            if (got < 0) {
                return link;  // a page missing inside the headers
            }
            keep_packet(link, packet);
        }
        while (link.count < header_count) {
            if (!search.next_page(page)) {
                return link;
            }
            if (stream.get()->serialno == ogg_page_serialno(&page)) {
                (void)ogg_stream_pagein(stream.get(), &page);
                require_stream_storage(*stream.get());
                break;
            }
            if (ogg_page_bos(&page) != 0) {
                if (other_group) {
                    return link;
                }
                other_group = true;
            }
        }
    }
    link.whole = true;
    return link;
}

// Tries every offset with a capture pattern, including those inside the body of a page already
// found, so pages may overlap. The ordered walk is followed alongside for stream_end. Returns
// false only when the work runs out, and stream_end is then not set.
bool find_all_pages(byte_window& window, work_meter& work, std::vector<page_packets>& pages,
                    std::vector<std::size_t>& first_pages, std::size_t& stream_end)
{
    ogg_sync sync;
    // The walk in order that find_stream_end makes, followed through the same candidates: libogg's sync looks
    // for the next page from where the last one ended, at every capture pattern on; it skips one that fails its
    // checksum and stops at one whose header or body the data cannot hold (it waits for more that never comes).
    stream_end_rule rule;
    std::size_t walk_from = 0;
    bool walk_stopped = false;
    // A candidate before walk_from lies inside a page the ordered walk has already taken, so it
    // cannot stop that walk.
    const auto walk_stops_at = [&](std::size_t at) {
        if (at >= walk_from) {
            walk_stopped = true;
        }
    };
    // The longest page: its fixed part, 255 lacing values and 255 bodies of 255 bytes.
    constexpr std::size_t longest_page = page_fixed_bytes + 255 + 255 * 255;
    static_assert(least_window_bytes >= longest_page, "a window holds the longest page");
    for (std::size_t at = 0; at < window.size() && window.size() - at >= page_fixed_bytes;) {
        // The next capture pattern's first byte, looked for through the window a view at a time.
        const std::span<const unsigned char> ahead = window.view_ahead(at, longest_page);
        if (ahead.size() < page_fixed_bytes) {
            break;
        }
        const void* next = std::memchr(ahead.data(), 'O', ahead.size());
        // Only the pattern's first byte is looked for, so a view without it can be skipped whole:
        // a pattern that straddles two views still has its first byte in one of them.
        if (next == nullptr) {
            at += ahead.size();
            continue;
        }
        at += static_cast<std::size_t>(static_cast<const unsigned char*>(next) - ahead.data());
        // The page that may begin here, as far as the bytes hold it.
        const std::span<const unsigned char> here = window.view(at, longest_page);
        const std::size_t left = here.size();
        if (left < page_fixed_bytes) {
            break;
        }
        const unsigned char* start = here.data();
        if (std::memcmp(start, "OggS", 4) != 0) {
            ++at;
            continue;
        }
        // The lacing values must be present before they are summed, and the body before it is
        // copied. With a fixed part of 27 bytes and lacing values 255, 255, 10, the body is 520
        // bytes and the page 550.
        const std::size_t segments = start[page_segments_at];
        if (left - page_fixed_bytes < segments) {
            walk_stops_at(at);
            ++at;
            continue;
        }
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments; ++i) {
            body += start[page_fixed_bytes + i];
        }
        const std::size_t length = page_fixed_bytes + segments + body;
        if (left < length) {
            walk_stops_at(at);
            ++at;
            continue;
        }
        // Charged before the checksum is known, because a candidate that fails it costs the same
        // work. Overlapping candidates could otherwise make the pass far longer than the data.
        if (!work.charge(length)) {
            return false;
        }
        // The sync must hold this candidate alone, so that a return of exactly length means that
        // the page starting here is valid.
        ogg_sync_reset(sync.get());
        char* buffer = sync_buffer(*sync.get(), length);
        std::memcpy(buffer, start, length);
        ogg_sync_wrote(sync.get(), static_cast<long>(length));
        ogg_page page;
        if (ogg_sync_pageseek(sync.get(), &page) != static_cast<long>(length)) {
            ++at;
            continue;  // a wrong checksum: no page
        }
        page_packets parts;
        parts.serial = static_cast<std::uint32_t>(ogg_page_serialno(&page));
        parts.number = static_cast<std::uint64_t>(ogg_page_pageno(&page));
        parts.body = body;
        // head is the part up to the first packet end and tail the part after the last. Lacing
        // values 100, 255, 20, 255 give a head of 100, a tail of 255 and a body of 630; the middle
        // packet of 275 is not kept, as longest_packet covers it by the body.
        std::uint64_t run = 0;
        bool ended = false;
        for (std::size_t i = 0; i < segments; ++i) {
            const unsigned char lacing = start[page_fixed_bytes + i];
            run += lacing;
            if (lacing < 255) {
                if (!ended) {
                    parts.head = run;
                    ended = true;
                }
                run = 0;
            }
        }
        parts.tail = run;
        parts.none_ends = !ended;
        pages.push_back(parts);
        if (ogg_page_bos(&page) != 0) {
            first_pages.push_back(at);
        }
        // Only a page that starts at or after the last one taken belongs to the ordered walk; one
        // found inside another page goes into pages but not to the rule.
        if (!walk_stopped && at >= walk_from) {
            rule.take(page, at + length);
            walk_from = at + length;
        }
        ++at;
    }
    stream_end = rule.end(window.size());
    return true;
}

// Gives an upper bound on packet length by joining open packets across consecutive page numbers of
// a stream. A tail of 255, a page of 65025 bytes on which nothing ends and a head of 40 make
// 65320. The pages are taken by value because they are sorted here.
std::uint64_t longest_packet(std::vector<page_packets> pages)
{
    std::sort(pages.begin(), pages.end(), [](const page_packets& a, const page_packets& b) {
        return a.serial != b.serial ? a.serial < b.serial : a.number < b.number;
    });
    std::uint64_t longest = 0;
    std::uint64_t carried = 0;  // the longest packet still open after the pages of the number before
    for (std::size_t i = 0; i < pages.size();) {
        std::size_t end = i;
        // A packet carries over only to the next number of the same serial; a gap or a new stream
        // starts from 0.
        const bool follows = i > 0 && pages[i - 1].serial == pages[i].serial &&
                             pages[i - 1].number + 1 == pages[i].number;
        const std::uint64_t before = follows ? carried : 0;
        std::uint64_t open = 0;
        // Pages that share a serial and a number are alternatives: each is joined to what was
        // carried, not to one another, and the longest result is kept.
        while (end < pages.size() && pages[end].serial == pages[i].serial && pages[end].number == pages[i].number) {
            const page_packets& page = pages[end];
            longest = std::max(longest, page.body);
            if (page.none_ends) {
                open = std::max(open, before + page.body);
            } else {
                longest = std::max(longest, before + page.head);
                open = std::max(open, page.tail);
            }
            ++end;
        }
        // A packet that no later page ends still counts with the bytes gathered so far.
        longest = std::max(longest, open);
        carried = open;
        i = end;
    }
    return longest;
}

}  // namespace kelvane
