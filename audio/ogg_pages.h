// ogg_pages: the one owner of walking an Ogg stream's pages with libogg: the page header's fields, a walk over
// every page in order (the stream scan, the stream's end, the seek floor), and the pages and header packets as
// vorbisfile's open finds them (the decoder's estimate). Storage that libogg cannot have (a sync buffer, a
// stream state's growth) throws std::bad_alloc, as the standard library's storage beside it does: a walk never
// takes it for bytes between pages, a page of another stream or a stream that is not clean, and never retries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <ogg/ogg.h>

#include "audio/byte_window.h"

namespace kelvane {

// Page header fields (offsets in hex).
inline constexpr std::size_t page_fixed_bytes = 0x1b;  // the fixed part, then one lacing value per segment
inline constexpr std::size_t page_flags_at = 0x05;
inline constexpr std::size_t page_granule_at = 0x06;
inline constexpr std::size_t page_serial_at = 0x0e;
inline constexpr std::size_t page_number_at = 0x12;
inline constexpr std::size_t page_segments_at = 0x1a;
inline constexpr unsigned char continued_flag = 0x01;
inline constexpr unsigned char first_page_flag = 0x02;
inline constexpr unsigned char last_page_flag = 0x04;

// A Vorbis stream opens with three header packets: identification, comment, setup.
inline constexpr int vorbis_header_packets = 3;

// The header fields of one page, read from its bytes (libogg has checked its checksum).
struct page_fields {
    unsigned char flags = 0;
    std::int64_t granule = 0;
    std::uint32_t serial = 0;
    std::uint32_t number = 0;
    int packet_ends = 0;         // lacing values below 255
    bool leaves_open = false;    // the last lacing value is 255: a packet goes on in the next page
};

// False when the page's header is not the length its segment count says.
[[nodiscard]] bool read_page_fields(const ogg_page& page, page_fields& fields);

// Throws std::bad_alloc when libogg gave up stream's storage (a failed growth clears the state).
void require_stream_storage(ogg_stream_state& stream);

// libogg's sync state and stream state, each cleared on destruction.
class ogg_sync {
public:
    ogg_sync() { ogg_sync_init(&sync_); }
    ~ogg_sync() { ogg_sync_clear(&sync_); }
    ogg_sync(const ogg_sync&) = delete;
    ogg_sync& operator=(const ogg_sync&) = delete;
    ogg_sync_state* get() { return &sync_; }

private:
    ogg_sync_state sync_;
};

class ogg_stream {
public:
    // Throws std::bad_alloc when libogg's first storage cannot be had.
    explicit ogg_stream(int serial = -1);
    ~ogg_stream() { ogg_stream_clear(&stream_); }
    ogg_stream(const ogg_stream&) = delete;
    ogg_stream& operator=(const ogg_stream&) = delete;
    ogg_stream_state* get() { return &stream_; }

private:
    ogg_stream_state stream_;
};

// The slices a page walk feeds libogg, and the most its sync buffer then holds: a slice beside the part of a page
// still unread (less than the largest page) and libogg's slack.
inline constexpr std::size_t page_walk_slice_bytes = 64 * 1024;
inline constexpr std::size_t page_walk_sync_bytes = page_walk_slice_bytes + 65307 + 4096;

// Every page of a stream's bytes in order, through libogg's page sync fed in slices (so that its buffer never
// holds a copy of the whole): of bytes in memory, or of the first limit bytes of a window.
class page_walker {
public:
    page_walker(const unsigned char* data, std::size_t size) noexcept : own_(data, size), window_(&own_), limit_(size)
    {
    }
    explicit page_walker(byte_window& window, std::size_t limit = SIZE_MAX) noexcept : window_(&window), limit_(limit)
    {
    }
    page_walker(const page_walker&) = delete;
    page_walker& operator=(const page_walker&) = delete;

    // ogg_sync_pageseek's result: the length of the next page, minus the bytes skipped, or 0 when the data ends.
    // Throws std::bad_alloc when libogg's buffer cannot be had.
    long next(ogg_page& page);

    // The bytes that the pages and skips so far cover, from the start; and those in pages alone.
    [[nodiscard]] std::size_t walked() const { return walked_; }
    [[nodiscard]] std::size_t in_pages() const { return in_pages_; }

private:
    byte_window own_{nullptr, 0};  // the window over bytes in memory, when the walk was given those
    byte_window* window_;
    std::size_t limit_;
    std::size_t fed_ = 0;
    std::size_t walked_ = 0;
    std::size_t in_pages_ = 0;
    ogg_sync sync_;
};

// find_stream_end's rule over the pages of a walk in order, whichever walk finds them.
class stream_end_rule {
public:
    // The next page of the walk, which ends at page_end.
    void take(const ogg_page& page, std::size_t page_end);
    // The stream's end, for size bytes.
    [[nodiscard]] std::size_t end(std::size_t size) const { return refused_ || !found_ ? size : end_; }

private:
    std::size_t end_ = 0;
    bool found_ = false;
    bool refused_ = false;
    std::uint32_t serial_ = 0;
    std::vector<std::uint32_t> finished_;  // the serial numbers of the runs of pages before the current one
};

// Where the stream's pages end: the end of the last whole page, so that the bytes after it (trailing junk, a cut
// page) are never searched by a reader that looks for the last page from the end of what it is given. size
// itself when no page is found, or when the logical streams' pages interleave (a chain whose link boundaries a
// search from another end could place elsewhere). Walks every page once: linear in size.
[[nodiscard]] std::size_t find_stream_end(const unsigned char* data, std::size_t size);
[[nodiscard]] std::size_t find_stream_end(byte_window& window);

// The granule position of the second audio page on which a packet ends: from the frame after it on, a seek
// always finds a page with a granule position before its target. The largest value when the stream has fewer
// than two such pages. Reads only the pages up to that one.
[[nodiscard]] std::int64_t find_seek_floor(const unsigned char* data, std::size_t size);

// The bytes handed to libogg while finding pages as vorbisfile's open does, over all searches of one estimate. A
// stream whose pages take more than a few passes over its bytes to find (junk full of false capture patterns)
// is not worth telling.
class work_meter {
public:
    explicit work_meter(std::size_t size) : left_(std::uint64_t{8} * size + (std::uint64_t{4} << 20)) {}

    [[nodiscard]] bool charge(std::size_t bytes)
    {
        if (bytes > left_) {
            left_ = 0;
            exhausted_ = true;
            return false;
        }
        left_ -= bytes;
        return true;
    }
    [[nodiscard]] bool exhausted() const { return exhausted_; }

private:
    std::uint64_t left_;
    bool exhausted_ = false;
};

// One open's framing as vorbisfile keeps it: the offset of the next page it will look at, and libogg's sync
// state, fed in vorbisfile's reads from where the last seek left the source.
class vorbisfile_page_search {
public:
    vorbisfile_page_search(byte_window& window, work_meter& work) : window_(window), work_(work) {}

    void seek(std::size_t offset);
    [[nodiscard]] std::size_t offset() const { return offset_; }

    // The next page that begins within vorbisfile's reach of where the search stands, as vorbisfile's search
    // with that bound finds it: bytes that are no page (a wrong checksum among them) are skipped.
    [[nodiscard]] bool next_page(ogg_page& page);

private:
    bool read_more();

    byte_window& window_;
    work_meter& work_;
    ogg_sync sync_;
    std::size_t offset_ = 0;  // where the next page is looked for
    std::size_t source_ = 0;  // where the next read takes bytes from
};

// One link's header packets as vorbisfile's header fetch gathers them.
struct link_headers {
    bool whole = false;  // all three were found
    std::size_t count = 0;
    std::array<std::vector<unsigned char>, vorbis_header_packets> packets;
    std::vector<std::size_t> first_pages;  // where the first pages of the link's group of streams begin
};

// From where the search stands, as vorbisfile fetches a link's headers: the first pages of a group of streams
// (each serial number once), the first of them whose first packet is a Vorbis identification header, then the
// next two packets of that stream; pages of other streams are passed over, a second group ends the search.
[[nodiscard]] link_headers fetch_headers(vorbisfile_page_search& search);

// What the packets of one page give a packet that spans pages: the bytes before the first packet ends on it,
// those after the last one ends, or the whole body when none ends on it.
struct page_packets {
    std::uint32_t serial = 0;
    std::uint64_t number = 0;
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::uint64_t body = 0;
    bool none_ends = false;
};

// Every page that libogg would take anywhere in the window's bytes: a seek may land anywhere, and a page may begin
// inside another. Gives the pages' packet parts, where first pages of streams begin, and, from the same pass, the
// stream's end as find_stream_end finds it (the pages a walk in order takes are among them); false when the work
// ran out.
[[nodiscard]] bool find_all_pages(byte_window& window, work_meter& work,
                                  std::vector<page_packets>& pages, std::vector<std::size_t>& first_pages,
                                  std::size_t& stream_end);

// The longest packet that libogg may gather from the pages: a packet goes on only into the page of the next
// number of the same stream, whichever of the pages of that number it is.
[[nodiscard]] std::uint64_t longest_packet(std::vector<page_packets> pages);

}  // namespace kelvane
