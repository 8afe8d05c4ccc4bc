// The pages and header packets as vorbisfile finds them (libogg's framing, fed as vorbisfile feeds it), the
// Vorbis I identification and setup headers by our own bit reader (least significant bit first, as the format
// packs them), and the sizes of what libvorbis builds from them.
#include "audio/setup_header.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include <ogg/ogg.h>
#include <vorbis/codec.h>

namespace kelvane {
namespace {

// vorbisfile reads its source in pieces of read_size bytes, and looks for the next page only within page_reach
// bytes of where it stands (its READSIZE and CHUNKSIZE).
constexpr std::size_t read_size = 2048;
constexpr std::size_t page_reach = 65536;

constexpr std::size_t page_fixed_bytes = 0x1b;
constexpr std::size_t page_segments_at = 0x1a;
constexpr std::size_t header_packets = 3;

// The bytes handed to libogg while finding pages, over all searches of one estimate. A stream whose pages take
// more than a few passes over its bytes to find (junk full of false capture patterns) is not worth telling.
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
    void give_up() { exhausted_ = true; }
    [[nodiscard]] bool exhausted() const { return exhausted_; }

private:
    std::uint64_t left_;
    bool exhausted_ = false;
};

class sync_state {
public:
    sync_state() { ogg_sync_init(&sync_); }
    ~sync_state() { ogg_sync_clear(&sync_); }
    sync_state(const sync_state&) = delete;
    sync_state& operator=(const sync_state&) = delete;
    ogg_sync_state* get() { return &sync_; }

private:
    ogg_sync_state sync_;
};

class stream_state {
public:
    stream_state() { ogg_stream_init(&stream_, -1); }
    ~stream_state() { ogg_stream_clear(&stream_); }
    stream_state(const stream_state&) = delete;
    stream_state& operator=(const stream_state&) = delete;
    ogg_stream_state* get() { return &stream_; }

private:
    ogg_stream_state stream_;
};

// One open's framing as vorbisfile keeps it: the offset of the next page it will look at, and libogg's sync
// state, fed in reads of read_size from where the last seek left the source.
class page_reader {
public:
    page_reader(const unsigned char* data, std::size_t size, work_meter& work)
        : data_(data), size_(size), work_(work)
    {
    }

    void seek(std::size_t offset)
    {
        if (offset != offset_) {
            offset_ = offset;
            source_ = offset;
            ogg_sync_reset(sync_.get());
        }
    }

    [[nodiscard]] std::size_t offset() const { return offset_; }

    // The next page that begins less than page_reach bytes from where the reader stands, as vorbisfile's
    // search with that bound finds it: bytes that are no page (a wrong checksum among them) are skipped.
    [[nodiscard]] bool next_page(ogg_page& page)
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

private:
    bool read_more()
    {
        const std::size_t count = std::min(read_size, size_ - source_);
        if (count == 0 || !work_.charge(count)) {
            return false;
        }
        char* buffer = ogg_sync_buffer(sync_.get(), static_cast<long>(read_size));
        if (buffer == nullptr) {
            work_.give_up();
            return false;
        }
        std::memcpy(buffer, data_ + source_, count);
        ogg_sync_wrote(sync_.get(), static_cast<long>(count));
        source_ += count;
        return true;
    }

    const unsigned char* data_;
    std::size_t size_;
    work_meter& work_;
    sync_state sync_;
    std::size_t offset_ = 0;  // where the next page is looked for
    std::size_t source_ = 0;  // where the next read takes bytes from
};

// One link's header packets as vorbisfile's header fetch gathers them.
struct link_headers {
    bool whole = false;  // all three were found
    std::size_t count = 0;
    std::array<std::vector<unsigned char>, header_packets> packets;
    std::vector<std::size_t> first_pages;  // where the first pages of the link's group of streams begin
};

void keep_packet(link_headers& link, const ogg_packet& packet)
{
    const auto* bytes = packet.packet;
    link.packets[link.count].assign(bytes, bytes + packet.bytes);
    ++link.count;
}

// From where the reader stands, as vorbisfile fetches a link's headers: the first pages of a group of streams
// (each serial number once), the first of them whose first packet is a Vorbis identification header, then the
// next two packets of that stream; pages of other streams are passed over, a second group ends the search.
link_headers fetch_headers(page_reader& reader)
{
    link_headers link;
    ogg_page page;
    if (!reader.next_page(page)) {
        return link;
    }
    stream_state stream;
    bool stream_set = false;
    std::vector<int> serials;
    while (ogg_page_bos(&page) != 0) {
        link.first_pages.push_back(reader.offset() - static_cast<std::size_t>(page.header_len + page.body_len));
        const int serial = ogg_page_serialno(&page);
        if (std::find(serials.begin(), serials.end(), serial) != serials.end()) {
            return link;
        }
        serials.push_back(serial);
        if (!stream_set) {
            ogg_stream_reset_serialno(stream.get(), serial);
            (void)ogg_stream_pagein(stream.get(), &page);
            ogg_packet packet;
            if (ogg_stream_packetout(stream.get(), &packet) > 0 && vorbis_synthesis_idheader(&packet) != 0) {
                stream_set = true;
                keep_packet(link, packet);
            }
        }
        if (!reader.next_page(page)) {
            return link;
        }
        if (stream_set && stream.get()->serialno == ogg_page_serialno(&page)) {
            (void)ogg_stream_pagein(stream.get(), &page);
            break;
        }
    }
    if (!stream_set) {
        return link;
    }
    bool other_group = false;
    while (link.count < header_packets) {
        while (link.count < header_packets) {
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
        while (link.count < header_packets) {
            if (!reader.next_page(page)) {
                return link;
            }
            if (stream.get()->serialno == ogg_page_serialno(&page)) {
                (void)ogg_stream_pagein(stream.get(), &page);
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

// Every page that libogg would take anywhere in data: a seek may land anywhere, and a page may begin inside
// another. Gives the pages' packet parts and where first pages of streams begin.
bool find_all_pages(const unsigned char* data, std::size_t size, work_meter& work, std::vector<page_packets>& pages,
                    std::vector<std::size_t>& first_pages)
{
    sync_state sync;
    for (std::size_t at = 0; size - at >= page_fixed_bytes; ++at) {
        const void* next = std::memchr(data + at, 'O', size - at);
        if (next == nullptr) {
            break;
        }
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(next) - data);
        if (size - at < page_fixed_bytes) {
            break;
        }
        const unsigned char* start = data + at;
        if (std::memcmp(start, "OggS", 4) != 0) {
            continue;
        }
        const std::size_t segments = start[page_segments_at];
        if (size - at - page_fixed_bytes < segments) {
            continue;
        }
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments; ++i) {
            body += start[page_fixed_bytes + i];
        }
        const std::size_t length = page_fixed_bytes + segments + body;
        if (size - at < length) {
            continue;
        }
        if (!work.charge(length)) {
            return false;
        }
        ogg_sync_reset(sync.get());
        char* buffer = ogg_sync_buffer(sync.get(), static_cast<long>(length));
        if (buffer == nullptr) {
            work.give_up();
            return false;
        }
        std::memcpy(buffer, start, length);
        ogg_sync_wrote(sync.get(), static_cast<long>(length));
        ogg_page page;
        if (ogg_sync_pageseek(sync.get(), &page) != static_cast<long>(length)) {
            continue;  // a wrong checksum: no page
        }
        page_packets parts;
        parts.serial = static_cast<std::uint32_t>(ogg_page_serialno(&page));
        parts.number = static_cast<std::uint64_t>(ogg_page_pageno(&page));
        parts.body = body;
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
    }
    return true;
}

// The longest packet that libogg may gather from the pages: a packet goes on only into the page of the next
// number of the same stream, whichever of the pages of that number it is.
std::uint64_t longest_packet(std::vector<page_packets> pages)
{
    std::sort(pages.begin(), pages.end(), [](const page_packets& a, const page_packets& b) {
        return a.serial != b.serial ? a.serial < b.serial : a.number < b.number;
    });
    std::uint64_t longest = 0;
    std::uint64_t carried = 0;  // the longest packet still open after the pages of the number before
    for (std::size_t i = 0; i < pages.size();) {
        std::size_t end = i;
        const bool follows = i > 0 && pages[i - 1].serial == pages[i].serial &&
                             pages[i - 1].number + 1 == pages[i].number;
        const std::uint64_t before = follows ? carried : 0;
        std::uint64_t open = 0;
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
        longest = std::max(longest, open);
        carried = open;
        i = end;
    }
    return longest;
}

// Reads fields of up to 32 bits from a packet, least significant bit first. A read past the end fails, and every
// read after it fails too.
class bit_reader {
public:
    explicit bit_reader(const std::vector<unsigned char>& packet) : bytes_(packet) {}

    bool read(int bits, std::uint32_t& value)
    {
        if (failed_ || bits < 0 || bits > 32 || static_cast<std::uint64_t>(bits) > bits_left()) {
            failed_ = true;
            return false;
        }
        std::uint64_t result = 0;
        for (int i = 0; i < bits; ++i) {
            const std::uint64_t bit = (bytes_[position_ >> 3] >> (position_ & 7)) & 1u;
            result |= bit << i;
            ++position_;
        }
        value = static_cast<std::uint32_t>(result);
        return true;
    }

    // A field that must hold exactly expected.
    bool expect(int bits, std::uint32_t expected)
    {
        std::uint32_t value = 0;
        return read(bits, value) && value == expected;
    }

    // The whole bytes not yet touched, as libvorbis counts what is left before it allocates for a field list.
    [[nodiscard]] std::uint64_t bytes_left() const { return bytes_.size() - (position_ + 7) / 8; }

private:
    [[nodiscard]] std::uint64_t bits_left() const { return bytes_.size() * 8 - position_; }

    const std::vector<unsigned char>& bytes_;
    std::uint64_t position_ = 0;
    bool failed_ = false;
};

// The bits that hold value (0 for 0), as the format sizes some fields.
int field_width(std::uint64_t value)
{
    int bits = 0;
    while (value != 0) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

bool read_packet_tag(bit_reader& bits, std::uint32_t type)
{
    if (!bits.expect(8, type)) {
        return false;
    }
    for (const char c : {'v', 'o', 'r', 'b', 'i', 's'}) {
        if (!bits.expect(8, static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

struct identification {
    std::uint32_t channels = 0;
    std::uint64_t long_block = 0;
    std::uint64_t short_block = 0;
};

bool read_identification(const std::vector<unsigned char>& packet, identification& id)
{
    bit_reader bits(packet);
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::uint32_t ignored = 0;
    std::uint32_t short_exponent = 0;
    std::uint32_t long_exponent = 0;
    if (!read_packet_tag(bits, 1) || !bits.expect(32, 0) || !bits.read(8, channels) || !bits.read(32, rate) ||
        !bits.read(32, ignored) || !bits.read(32, ignored) || !bits.read(32, ignored) ||
        !bits.read(4, short_exponent) || !bits.read(4, long_exponent) || !bits.expect(1, 1)) {
        return false;
    }
    // Blocks of 64 to 8192 samples, the long ones no shorter than the short ones.
    if (channels < 1 || rate < 1 || short_exponent < 6 || long_exponent < short_exponent || long_exponent > 13) {
        return false;
    }
    id.channels = channels;
    id.short_block = std::uint64_t{1} << short_exponent;
    id.long_block = std::uint64_t{1} << long_exponent;
    return true;
}

// What one codebook claims, as far as the decoder's memory goes.
struct codebook_shape {
    std::uint64_t entries = 0;
    std::uint64_t dimensions = 0;
    std::uint64_t used = 0;       // entries with a codeword
    std::uint32_t lookup = 0;     // 0: none; 1: a lattice of values; 2: values listed per entry
    std::uint64_t values = 0;     // the quantized values the header lists
    bool values_known = false;    // values is read (the header got as far as the lookup's fields)
};

// The greatest v with v^dimensions <= entries, by integer means; libvorbis lists none for a book of no entries
// or of no dimensions.
std::uint64_t lattice_values(std::uint64_t entries, std::uint64_t dimensions)
{
    if (entries == 0 || dimensions == 0) {
        return 0;
    }
    const auto fits = [&](std::uint64_t v) {
        std::uint64_t product = 1;
        for (std::uint64_t i = 0; i < dimensions; ++i) {
            if (product > entries / v) {
                return false;
            }
            product *= v;
        }
        return true;
    };
    std::uint64_t low = 1;  // 1^d = 1 <= entries always holds
    std::uint64_t high = entries + 1;
    while (high - low > 1) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (fits(middle)) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return low;
}

bool read_codebook(bit_reader& bits, codebook_shape& book)
{
    std::uint32_t dimensions = 0;
    std::uint32_t entries = 0;
    std::uint32_t ordered = 0;
    if (!bits.expect(24, 0x564342) || !bits.read(16, dimensions) || !bits.read(24, entries) ||
        field_width(dimensions) + field_width(entries) > 24 || !bits.read(1, ordered)) {
        return false;
    }
    book.entries = entries;
    book.dimensions = dimensions;
    book.used = 0;
    std::uint32_t value = 0;
    if (ordered == 0) {
        std::uint32_t sparse = 0;
        if (!bits.read(1, sparse) || (std::uint64_t{entries} * (sparse != 0 ? 1 : 5) + 7) / 8 > bits.bytes_left()) {
            return false;
        }
        for (std::uint32_t i = 0; i < entries; ++i) {
            std::uint32_t present = 1;
            if (sparse != 0 && !bits.read(1, present)) {
                return false;
            }
            if (present != 0) {
                if (!bits.read(5, value)) {
                    return false;
                }
                ++book.used;
            }
        }
    } else {
        std::uint32_t first = 0;
        if (!bits.read(5, first)) {
            return false;
        }
        std::uint64_t length = first + 1;
        for (std::uint64_t i = 0; i < entries;) {
            std::uint32_t count = 0;
            if (!bits.read(field_width(entries - i), count) || length > 32 || count > entries - i ||
                (count > 0 && ((count - 1) >> (length - 1)) > 1)) {
                return false;
            }
            i += count;
            ++length;
        }
        book.used = entries;
    }
    if (!bits.read(4, book.lookup) || book.lookup > 2) {
        return false;
    }
    book.values = 0;
    if (book.lookup != 0) {
        std::uint32_t value_bits = 0;
        if (!bits.read(32, value) || !bits.read(32, value) || !bits.read(4, value_bits) || !bits.read(1, value)) {
            return false;
        }
        ++value_bits;
        book.values = book.lookup == 1 ? lattice_values(entries, dimensions) : std::uint64_t{entries} * dimensions;
        book.values_known = true;
        if ((book.values * value_bits + 7) / 8 > bits.bytes_left()) {
            return false;
        }
        for (std::uint64_t i = 0; i < book.values; ++i) {
            if (!bits.read(static_cast<int>(value_bits), value)) {
                return false;
            }
        }
    }
    return true;
}

bool read_floor_type_0(bit_reader& bits, const std::vector<codebook_shape>& books)
{
    std::uint32_t order = 0;
    std::uint32_t rate = 0;
    std::uint32_t bark_map = 0;
    std::uint32_t ignored = 0;
    std::uint32_t book_count = 0;
    if (!bits.read(8, order) || !bits.read(16, rate) || !bits.read(16, bark_map) || !bits.read(6, ignored) ||
        !bits.read(8, ignored) || !bits.read(4, book_count) || order < 1 || rate < 1 || bark_map < 1) {
        return false;
    }
    for (std::uint32_t i = 0; i <= book_count; ++i) {
        std::uint32_t book = 0;
        if (!bits.read(8, book) || book >= books.size() || books[book].lookup == 0 || books[book].dimensions < 1) {
            return false;
        }
    }
    return true;
}

bool read_floor_type_1(bit_reader& bits, const std::vector<codebook_shape>& books)
{
    constexpr std::uint32_t most_posts = 63;
    std::uint32_t partitions = 0;
    if (!bits.read(5, partitions)) {
        return false;
    }
    std::array<std::uint32_t, 32> partition_class{};
    std::uint32_t classes = 0;
    for (std::uint32_t i = 0; i < partitions; ++i) {
        if (!bits.read(4, partition_class[i])) {
            return false;
        }
        classes = std::max(classes, partition_class[i] + 1);
    }
    std::array<std::uint32_t, 16> class_dimensions{};
    for (std::uint32_t c = 0; c < classes; ++c) {
        std::uint32_t subclasses = 0;
        if (!bits.read(3, class_dimensions[c]) || !bits.read(2, subclasses)) {
            return false;
        }
        ++class_dimensions[c];
        std::uint32_t book = 0;
        if (subclasses != 0 && (!bits.read(8, book) || book >= books.size())) {
            return false;
        }
        for (std::uint32_t k = 0; k < (1u << subclasses); ++k) {
            // Stored plus one, 0 meaning no book.
            if (!bits.read(8, book) || (book != 0 && book - 1 >= books.size())) {
                return false;
            }
        }
    }
    std::uint32_t multiplier = 0;
    std::uint32_t range_bits = 0;
    if (!bits.read(2, multiplier) || !bits.read(4, range_bits)) {
        return false;
    }
    std::vector<std::uint32_t> posts = {0, 1u << range_bits};
    for (std::uint32_t i = 0; i < partitions; ++i) {
        const std::uint32_t count = class_dimensions[partition_class[i]];
        if (posts.size() - 2 + count > most_posts) {
            return false;
        }
        for (std::uint32_t k = 0; k < count; ++k) {
            std::uint32_t post = 0;
            if (!bits.read(static_cast<int>(range_bits), post)) {
                return false;
            }
            posts.push_back(post);
        }
    }
    // Two posts at one place would make a segment of no length.
    std::sort(posts.begin(), posts.end());
    return std::adjacent_find(posts.begin(), posts.end()) == posts.end();
}

// What one residue makes libvorbis build: its partition look-up has classifications^dimensions rows.
struct residue_shape {
    std::uint64_t classifications = 0;
    std::uint64_t rows = 0;
    std::uint64_t row_dimensions = 0;
};

bool read_residue(bit_reader& bits, const std::vector<codebook_shape>& books, residue_shape& residue)
{
    std::uint32_t type = 0;
    std::uint32_t ignored = 0;
    std::uint32_t classifications = 0;
    std::uint32_t classbook = 0;
    if (!bits.read(16, type) || type > 2 || !bits.read(24, ignored) || !bits.read(24, ignored) ||
        !bits.read(24, ignored) || !bits.read(6, classifications) || !bits.read(8, classbook)) {
        return false;
    }
    ++classifications;
    std::uint32_t stage_books = 0;
    for (std::uint32_t i = 0; i < classifications; ++i) {
        std::uint32_t low = 0;
        std::uint32_t flag = 0;
        std::uint32_t high = 0;
        if (!bits.read(3, low) || !bits.read(1, flag) || (flag != 0 && !bits.read(5, high))) {
            return false;
        }
        stage_books += static_cast<std::uint32_t>(std::popcount(low | (high << 3)));
    }
    for (std::uint32_t i = 0; i < stage_books; ++i) {
        std::uint32_t book = 0;
        if (!bits.read(8, book) || book >= books.size() || books[book].lookup == 0) {
            return false;
        }
    }
    if (classbook >= books.size() || books[classbook].dimensions < 1) {
        return false;
    }
    // libvorbis refuses a classbook too small for every combination of classifications.
    std::uint64_t rows = 1;
    for (std::uint64_t d = 0; d < books[classbook].dimensions; ++d) {
        rows *= classifications;
        if (rows > books[classbook].entries) {
            return false;
        }
    }
    residue.classifications = classifications;
    residue.rows = rows;
    residue.row_dimensions = books[classbook].dimensions;
    return true;
}

bool read_mapping(bit_reader& bits, std::uint32_t channels, std::uint32_t floors, std::uint32_t residues)
{
    std::uint32_t value = 0;
    std::uint32_t submaps = 1;
    if (!bits.read(16, value) || value != 0 || !bits.read(1, value)) {
        return false;
    }
    if (value != 0) {
        if (!bits.read(4, submaps)) {
            return false;
        }
        ++submaps;
    }
    if (!bits.read(1, value)) {
        return false;
    }
    if (value != 0) {
        std::uint32_t steps = 0;
        if (!bits.read(8, steps)) {
            return false;
        }
        const int width = field_width(channels - 1);
        for (std::uint32_t i = 0; i <= steps; ++i) {
            std::uint32_t magnitude = 0;
            std::uint32_t angle = 0;
            if (!bits.read(width, magnitude) || !bits.read(width, angle) || magnitude == angle ||
                magnitude >= channels || angle >= channels) {
                return false;
            }
        }
    }
    if (!bits.expect(2, 0)) {
        return false;
    }
    if (submaps > 1) {
        for (std::uint32_t i = 0; i < channels; ++i) {
            if (!bits.read(4, value) || value >= submaps) {
                return false;
            }
        }
    }
    for (std::uint32_t i = 0; i < submaps; ++i) {
        std::uint32_t floor = 0;
        std::uint32_t residue = 0;
        if (!bits.read(8, value) || !bits.read(8, floor) || !bits.read(8, residue) || floor >= floors ||
            residue >= residues) {
            return false;
        }
    }
    return true;
}

// Sizes of what libvorbis and vorbisfile allocate, generously: glibc's least chunk per small allocation, and
// a fixed part for vorbisfile's buffers (a read chunk of 64 KiB and a page in its sync buffer, the stream
// state), the codec set-up tables and the decode's block.
constexpr std::uint64_t chunk_bytes = 32;
constexpr std::uint64_t fixed_heap_bytes = std::uint64_t{512} << 10;
constexpr std::uint64_t fixed_stack_bytes = std::uint64_t{128} << 10;
constexpr std::uint64_t link_bytes = std::uint64_t{16} << 10;  // a link's info, comment and set-up records
constexpr std::uint64_t floor_bytes = 4096;     // a floor's set-up and look-up
constexpr std::uint64_t residue_bytes = 8192;   // a residue's set-up and look-up, its rows aside
constexpr std::uint64_t mapping_bytes = 4096;
constexpr std::uint64_t mode_bytes = 64;

std::uint64_t codebook_heap(const codebook_shape& book)
{
    // Read: one length byte per entry and a long per listed value. Built: the codeword, its index, its
    // length and, with a lookup, dimensions floats per used entry, plus the codewords made on the way and the
    // sort's buffer of pointers to them.
    const std::uint64_t read = book.entries + book.values * 8 + 4 * chunk_bytes;
    const std::uint64_t built = book.used * (4 + 8 + 4 + 4 + 1 + (book.lookup != 0 ? 4 * book.dimensions : 0)) +
                                1024 + 8 * chunk_bytes;
    return read + built;
}

// What one link costs: what libvorbis holds from its headers (kept while the stream is open) and, when they are
// whole, what its decode builds.
struct link_cost {
    bool whole = false;    // libvorbis reads the three headers through
    bool endless = false;  // its decode set-up never ends
    std::uint64_t heap = 0;
    std::uint64_t stack = 0;
};

// Walks the setup header as libvorbis reads it, adding to cost what libvorbis has allocated by each point, so
// that a header it refuses half way is counted up to there. True when libvorbis reads it through.
bool walk_setup(const std::vector<unsigned char>& setup, const identification& id, link_cost& cost)
{
    bit_reader bits(setup);
    std::uint32_t count = 0;
    if (!read_packet_tag(bits, 5) || !bits.read(8, count)) {
        return false;
    }
    std::vector<codebook_shape> books(count + 1);
    for (codebook_shape& book : books) {
        const bool read = read_codebook(bits, book);
        cost.heap += codebook_heap(book);
        if (!read) {
            return false;
        }
        // A lattice over no dimensions with an entry in use: libvorbis's count of its values never ends.
        if (book.lookup == 1 && book.dimensions == 0 && book.used > 0) {
            cost.endless = true;
        }
        // A pointer and an index per used entry, for the sort of the decode table.
        cost.stack = std::max(cost.stack, book.used * 12);
    }
    if (!bits.read(6, count)) {
        return false;
    }
    for (std::uint32_t i = 0; i <= count; ++i) {
        if (!bits.expect(16, 0)) {
            return false;
        }
    }
    std::uint32_t floors = 0;
    if (!bits.read(6, floors)) {
        return false;
    }
    ++floors;
    cost.heap += floors * floor_bytes;
    std::uint64_t floor_0_count = 0;
    for (std::uint32_t i = 0; i < floors; ++i) {
        std::uint32_t type = 0;
        if (!bits.read(16, type)) {
            return false;
        }
        if (type == 0) {
            ++floor_0_count;
            if (!read_floor_type_0(bits, books)) {
                return false;
            }
        } else if (type != 1 || !read_floor_type_1(bits, books)) {
            return false;
        }
    }
    std::uint32_t residue_count = 0;
    if (!bits.read(6, residue_count)) {
        return false;
    }
    ++residue_count;
    cost.heap += residue_count * residue_bytes;
    std::vector<residue_shape> residues(residue_count);
    for (residue_shape& residue : residues) {
        if (!read_residue(bits, books, residue)) {
            return false;
        }
    }
    std::uint32_t mappings = 0;
    if (!bits.read(6, mappings)) {
        return false;
    }
    ++mappings;
    cost.heap += mappings * mapping_bytes;
    for (std::uint32_t i = 0; i < mappings; ++i) {
        if (!read_mapping(bits, id.channels, floors, residue_count)) {
            return false;
        }
    }
    std::uint32_t modes = 0;
    if (!bits.read(6, modes)) {
        return false;
    }
    ++modes;
    cost.heap += modes * mode_bytes;
    for (std::uint32_t i = 0; i < modes; ++i) {
        std::uint32_t mapping = 0;
        std::uint32_t ignored = 0;
        if (!bits.read(1, ignored) || !bits.expect(16, 0) || !bits.expect(16, 0) || !bits.read(8, mapping) ||
            mapping >= mappings) {
            return false;
        }
    }
    if (!bits.expect(1, 1)) {
        return false;
    }
    // A floor of type 0 maps each half block of either size to its bark scale.
    cost.heap += floor_0_count * (id.short_block / 2 + id.long_block / 2 + 2) * 4;
    for (const residue_shape& residue : residues) {
        cost.heap += residue.classifications * (8 + 8 * 8 + chunk_bytes) +
                     residue.rows * (8 + std::max(chunk_bytes, 4 * residue.row_dimensions + 16));
    }
    // The decoder's PCM (a long block per channel), the two transforms' tables, and the block a packet is
    // decoded into with the residue's work (three long blocks per channel, as it grows).
    cost.heap += id.channels * id.long_block * 4 + 2 * (id.short_block + id.long_block) * 4 +
                 3 * id.channels * id.long_block * 4 + id.channels * chunk_bytes * 4;
    return true;
}

link_cost cost_of(const link_headers& link)
{
    link_cost cost;
    cost.heap = link_bytes;
    identification id;
    if (link.count == 0 || !read_identification(link.packets[0], id)) {
        return cost;
    }
    if (link.count < 2) {
        return cost;
    }
    // The comments as libvorbis keeps them: the strings, and per comment (at most one per four bytes) an
    // allocation of its own and its place in two lists.
    const std::uint64_t comments = link.packets[1].size();
    cost.heap += 2 * comments + (comments / 4 + 1) * (chunk_bytes + 12);
    if (link.count < header_packets) {
        return cost;
    }
    cost.whole = walk_setup(link.packets[2], id, cost) && link.whole;
    return cost;
}

// libogg's stream state while a packet of packet bytes is gathered: its body grows by a page and a little more at
// a time, and each lacing value takes an int and a granule position.
std::uint64_t stream_state_bytes(std::uint64_t packet)
{
    constexpr std::uint64_t page_body = 255 * 255;
    return 2 * (packet + 2 * page_body + 1024) + 2 * 12 * (packet / 255 + 2 * 255 + 64);
}

std::uint64_t round_up(std::uint64_t bytes)
{
    constexpr std::uint64_t granule_bytes = std::uint64_t{64} << 10;
    return (bytes + granule_bytes - 1) / granule_bytes * granule_bytes;
}

}  // namespace

decoder_estimate estimate_decoder_memory(const unsigned char* data, std::size_t size)
{
    static const unsigned char nothing = 0;
    if (data == nullptr) {
        data = &nothing;
        size = 0;
    }
    work_meter work(size);
    page_reader reader(data, size, work);
    const link_headers first = fetch_headers(reader);
    const link_cost first_cost = cost_of(first);
    std::uint64_t heap = fixed_heap_bytes + first_cost.heap;
    std::uint64_t stack = first_cost.stack;
    bool endless = first_cost.endless && first_cost.whole;
    std::uint64_t packet = 0;
    for (const std::vector<unsigned char>& header : first.packets) {
        packet = std::max<std::uint64_t>(packet, header.size());
    }
    if (first_cost.whole) {
        // The open goes on to find every link; any first page of a stream that the first link's headers did not
        // take may begin one.
        std::vector<page_packets> pages;
        std::vector<std::size_t> first_pages;
        if (find_all_pages(data, size, work, pages, first_pages)) {
            packet = std::max(packet, longest_packet(std::move(pages)));
            // vorbisfile lists the serial numbers of every group it reads.
            heap += first_pages.size() * 16;
            for (const std::size_t at : first_pages) {
                if (std::find(first.first_pages.begin(), first.first_pages.end(), at) != first.first_pages.end()) {
                    continue;
                }
                page_reader link_reader(data, size, work);
                link_reader.seek(at);
                const link_headers link = fetch_headers(link_reader);
                const link_cost cost = cost_of(link);
                heap += cost.heap;
                stack = std::max(stack, cost.stack);
                endless = endless || (cost.endless && cost.whole);
                for (const std::vector<unsigned char>& header : link.packets) {
                    packet = std::max<std::uint64_t>(packet, header.size());
                }
            }
        }
    }
    decoder_estimate estimate;
    if (work.exhausted()) {
        return estimate;
    }
    if (endless) {
        estimate.kind = estimate_kind::endless;
        return estimate;
    }
    estimate.kind = estimate_kind::known;
    estimate.headers_whole = first_cost.whole;
    estimate.heap_bytes = round_up(heap + stream_state_bytes(packet));
    estimate.stack_bytes = round_up(stack + fixed_stack_bytes);
    return estimate;
}

}  // namespace kelvane
