// The header packets by our own page walk, the Vorbis I identification and setup headers by our own bit reader
// (least significant bit first, as the format packs them), and the sizes of what libvorbis builds from them.
#include "audio/setup_header.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "core/little_endian.h"

namespace kelvane {
namespace {

// Page header fields (offsets in hex).
constexpr std::size_t page_fixed_bytes = 0x1b;
constexpr std::size_t page_serial_at = 0x0e;
constexpr std::size_t page_segments_at = 0x1a;

constexpr int header_packets = 3;

// The first three packets of the stream's first logical stream, joined from their segments.
bool read_header_packets(const unsigned char* data, std::size_t size,
                         std::array<std::vector<unsigned char>, header_packets>& packets)
{
    std::size_t at = 0;
    int done = 0;
    bool have_serial = false;
    std::uint32_t serial = 0;
    while (done < header_packets) {
        if (size - at < page_fixed_bytes) {
            return false;
        }
        const unsigned char* page = data + at;
        if (page[0] != 'O' || page[1] != 'g' || page[2] != 'g' || page[3] != 'S') {
            return false;
        }
        const std::size_t segments = page[page_segments_at];
        if (size - at - page_fixed_bytes < segments) {
            return false;
        }
        const unsigned char* lacing = page + page_fixed_bytes;
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments; ++i) {
            body += lacing[i];
        }
        const std::size_t header = page_fixed_bytes + segments;
        if (size - at - header < body) {
            return false;
        }
        const std::uint32_t page_serial = read_u32le(page + page_serial_at);
        if (!have_serial) {
            have_serial = true;
            serial = page_serial;
        }
        if (page_serial == serial) {
            const unsigned char* segment = page + header;
            for (std::size_t i = 0; i < segments && done < header_packets; ++i) {
                packets[static_cast<std::size_t>(done)].insert(packets[static_cast<std::size_t>(done)].end(), segment,
                                                               segment + lacing[i]);
                segment += lacing[i];
                if (lacing[i] < 255) {
                    ++done;
                }
            }
        }
        at += header + body;
    }
    return true;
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
};

// The greatest v with v^dimensions <= entries (dimensions >= 1), by integer means.
std::uint64_t lattice_values(std::uint64_t entries, std::uint64_t dimensions)
{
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
        // A lattice over no dimensions has no defined size; libvorbis cannot read one safely.
        if (dimensions == 0 && book.lookup == 1) {
            return false;
        }
        book.values = book.lookup == 1 ? lattice_values(entries, dimensions) : std::uint64_t{entries} * dimensions;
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

}  // namespace

bool estimate_decoder_memory(const unsigned char* data, std::size_t size, decoder_estimate& estimate)
{
    if (data == nullptr) {
        return false;
    }
    std::array<std::vector<unsigned char>, header_packets> packets;
    identification id;
    if (!read_header_packets(data, size, packets) || !read_identification(packets[0], id)) {
        return false;
    }
    const std::vector<unsigned char>& setup = packets[2];
    bit_reader bits(setup);
    std::uint32_t count = 0;
    if (!read_packet_tag(bits, 5) || !bits.read(8, count)) {
        return false;
    }
    std::vector<codebook_shape> books(count + 1);
    for (codebook_shape& book : books) {
        if (!read_codebook(bits, book)) {
            return false;
        }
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

    std::uint64_t heap = fixed_heap_bytes;
    // The header packets in vorbisfile's stream state and the comments as libvorbis keeps them (at most one
    // comment per four bytes, each an allocation of its own).
    heap += 2 * (packets[0].size() + packets[1].size() + setup.size()) +
            (packets[1].size() / 4 + 1) * (chunk_bytes + 12);
    std::uint64_t stack = 0;
    for (const codebook_shape& book : books) {
        heap += codebook_heap(book);
        // A pointer and an index per used entry, for the sort of the decode table.
        stack = std::max(stack, book.used * 12);
    }
    // A floor of type 0 maps each half block of either size to its bark scale.
    heap += floors * floor_bytes + floor_0_count * (id.short_block / 2 + id.long_block / 2 + 2) * 4;
    for (const residue_shape& residue : residues) {
        heap += residue_bytes + residue.classifications * (8 + 8 * 8 + chunk_bytes) +
                residue.rows * (8 + std::max(chunk_bytes, 4 * residue.row_dimensions + 16));
    }
    heap += mappings * mapping_bytes + modes * mode_bytes;
    // The decoder's PCM (a long block per channel), the two transforms' tables, and the block a packet is
    // decoded into with the residue's work (three long blocks per channel, as it grows).
    heap += id.channels * id.long_block * 4 + 2 * (id.short_block + id.long_block) * 4 +
            3 * id.channels * id.long_block * 4 + id.channels * chunk_bytes * 4;

    // Rounded up to whole 64 KiB.
    constexpr std::uint64_t granule_bytes = std::uint64_t{64} << 10;
    estimate.heap_bytes = (heap + granule_bytes - 1) / granule_bytes * granule_bytes;
    estimate.stack_bytes = (stack + fixed_stack_bytes + granule_bytes - 1) / granule_bytes * granule_bytes;
    return true;
}

}  // namespace kelvane
