// The setup header reader: a bit reader (least significant bit first, as the format packs them) and one reader
// per part of the setup header (codebooks, floors, residues, mappings, modes), each refusing what libvorbis
// refuses.
#include "audio/vorbis_setup.h"

#include <algorithm>
#include <array>
#include <bit>

namespace kelvane {
namespace {

// Reads fields of up to 32 bits from a packet, least significant bit first. A read past the end fails, and every
// read after it fails too.
class bit_reader {
public:
    // Keeps a reference, not a copy, so the packet must outlive the reader.
    explicit bit_reader(const std::vector<unsigned char>& packet) : bytes_(packet) {}

    bool read(int bits, std::uint32_t& value)
    {
        // Checked before any bit is taken, so a refused read leaves value and the position alone.
        // A read of 0 bits succeeds with 0, even at the very end, unless an earlier read failed.
        if (failed_ || bits < 0 || bits > 32 || static_cast<std::uint64_t>(bits) > bits_left()) {
            failed_ = true;
            return false;
        }
        std::uint64_t result = 0;
        for (int i = 0; i < bits; ++i) {
            // The upper part of the position picks the byte, the low three bits the bit in it:
            // position 10 is bit 2 of byte 1.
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
    // Cannot wrap below zero: read() advances the position only over bits it has already counted
    // here.
    [[nodiscard]] std::uint64_t bits_left() const { return bytes_.size() * 8 - position_; }

    const std::vector<unsigned char>& bytes_;
    std::uint64_t position_ = 0;
    bool failed_ = false;
};

// The bits that hold value (0 for 0), as the format sizes some fields.
int field_width(std::uint64_t value)
{
    // Counts the shifts until nothing is left: 5 gives 3, 8 gives 4.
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

// The greatest v with v^dimensions <= entries, by integer means; libvorbis lists none for a book of no entries
// or of no dimensions.
std::uint64_t lattice_values(std::uint64_t entries, std::uint64_t dimensions)
{
    // Both cases must leave before the search: with no dimensions fits() would accept every v, and
    // with no entries the search would return 1.
    if (entries == 0 || dimensions == 0) {
        return 0;
    }
    const auto fits = [&](std::uint64_t v) {
        std::uint64_t product = 1;
        for (std::uint64_t i = 0; i < dimensions; ++i) {
            // Dividing instead of multiplying keeps the product from ever passing entries. For 10
            // entries and 2 dimensions, v = 3 passes (1 <= 3, then 3 <= 3), while v = 4 fails at
            // the second step, as 4 > 10 / 4 = 2; the answer is 3.
            if (product > entries / v) {
                return false;
            }
            product *= v;
        }
        return true;
    };
    std::uint64_t low = 1;  // 1^d = 1 <= entries always holds
    std::uint64_t high = entries + 1;
    // Throughout the search low fits and high does not; entries + 1 is too large for any dimension
    // count of at least 1. When the two are neighbours, low is the greatest that fits.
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

// Fills book as it goes, so after a refusal it holds what was read up to that point; read_setup
// leaves such a book in the shape on purpose.
bool read_codebook(bit_reader& bits, codebook_shape& book)
{
    std::uint32_t dimensions = 0;
    std::uint32_t entries = 0;
    std::uint32_t ordered = 0;
    // The width limit also bounds later arithmetic: fields of a and b bits with a + b <= 24 have a
    // product below 2^24, so entries * dimensions cannot overflow.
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
        // Refuses an entry count that the rest of the packet cannot hold before looping over it. A
        // sparse book needs at least 1 bit per entry, a plain one 5: 100 plain entries need (500 +
        // 7) / 8 = 63 bytes.
        if (!bits.read(1, sparse) || (std::uint64_t{entries} * (sparse != 0 ? 1 : 5) + 7) / 8 > bits.bytes_left()) {
            return false;
        }
        for (std::uint32_t i = 0; i < entries; ++i) {
            std::uint32_t present = 1;
            if (sparse != 0 && !bits.read(1, present)) {
                return false;
            }
            if (present != 0) {
                // The codeword length is read only to move past it; the shape needs just the
                // number of entries that have one.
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
        // An ordered book lists, for each length in turn, how many entries have it. A count of 0
        // moves only the length on, so it is the limit of 32 below that ends a run of zeros.
        std::uint64_t length = first + 1;
        for (std::uint64_t i = 0; i < entries;) {
            std::uint32_t count = 0;
            // The order of the tests matters: length > 32 is refused before the shift, which
            // therefore stays below 32. The shift test allows at most 2^length codewords of one
            // length: at length 1 a count of 2 gives 1 >> 0 = 1 and passes, 3 gives 2 and is
            // refused.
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
        // These fields are passed over except value_bits, which is stored less one and so means 1
        // to 16 bits per value.
        if (!bits.read(32, value) || !bits.read(32, value) || !bits.read(4, value_bits) || !bits.read(1, value)) {
            return false;
        }
        ++value_bits;
        book.values = book.lookup == 1 ? lattice_values(entries, dimensions) : std::uint64_t{entries} * dimensions;
        // Set before the size test, so a header refused there still reports how many values it
        // claimed.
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
    // The count is stored less one, hence <=: 1 to 16 books. Each must exist, have a value lookup
    // and at least one dimension.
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
    // Sized by the field widths: a 5-bit count gives at most 31 partitions, and a 4-bit class
    // number at most 16 classes.
    std::array<std::uint32_t, 32> partition_class{};
    std::uint32_t classes = 0;
    for (std::uint32_t i = 0; i < partitions; ++i) {
        if (!bits.read(4, partition_class[i])) {
            return false;
        }
        // The header describes every class from 0 to the highest one named, including those no
        // partition uses, so the highest sets the count. No partitions means no classes.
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
        // The class's own book is present only when it has subclasses; otherwise no bits are spent
        // on it and the list below follows directly.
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
    // The two ends of the range are implied, not stored. A post read below is less than
    // 2^range_bits, so it can repeat the lower end or another post but not the upper end.
    std::vector<std::uint32_t> posts = {0, 1u << range_bits};
    for (std::uint32_t i = 0; i < partitions; ++i) {
        const std::uint32_t count = class_dimensions[partition_class[i]];
        // The two implied ends do not count toward the limit: with 60 posts read, a class of 3
        // still fits and one of 4 is refused.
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

// residue is written only when everything has passed, so a refused one keeps its zeros.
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
        // The two parts form one 8-bit mask, and each set bit stands for one book number in the
        // list that follows. low = 5 and high = 1 give 13, which is three books.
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
    // Testing after each factor keeps rows no greater than entries, so the product cannot
    // overflow. With 10 classifications and 2 dimensions the classbook needs at least 100 entries.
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

// channels must be at least 1, which read_identification ensures; with 0, channels - 1 would wrap.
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
        // Just wide enough for the highest channel number: 6 channels take 3 bits, and the spare
        // values 6 and 7 are refused below. With one channel the width is 0, both numbers read as
        // 0 and the pair is refused as equal.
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
    // With a single submap the header holds no per-channel numbers, so reading them here would
    // shift every later field.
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

}  // namespace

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
    // id is written only once all checks have passed. Exponents 8 and 11 give blocks of 256 and
    // 2048 samples.
    id.channels = channels;
    id.short_block = std::uint64_t{1} << short_exponent;
    id.long_block = std::uint64_t{1} << long_exponent;
    return true;
}

// Expects a fresh shape, since books are appended and counts added to. On failure the shape stays
// filled up to the point of refusal.
bool read_setup(const std::vector<unsigned char>& packet, const identification& id, setup_shape& shape)
{
    bit_reader bits(packet);
    std::uint32_t count = 0;
    if (!read_packet_tag(bits, 5) || !bits.read(8, count)) {
        return false;
    }
    shape.books.reserve(count + 1);
    for (std::uint32_t i = 0; i <= count; ++i) {
        // Added before it is read, so a book that fails half way stays in the list while
        // books_read does not count it.
        codebook_shape& book = shape.books.emplace_back();
        if (!read_codebook(bits, book)) {
            return false;
        }
        ++shape.books_read;
        // Such a book passes read_codebook, because lattice_values gives 0 for no dimensions. It
        // is only flagged and the walk goes on, so whole can be true along with endless.
        if (book.lookup == 1 && book.dimensions == 0 && book.used > 0) {
            shape.endless = true;
        }
    }
    const std::vector<codebook_shape>& books = shape.books;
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
    // Recorded before the floors are read, so a refusal inside one still leaves the claimed count;
    // residues, mappings and modes follow the same order.
    shape.floors = floors;
    for (std::uint32_t i = 0; i < floors; ++i) {
        std::uint32_t type = 0;
        if (!bits.read(16, type)) {
            return false;
        }
        if (type == 0) {
            ++shape.floor_0_count;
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
    shape.residue_count = residue_count;
    // Sized to the full count at once: residues not reached before a refusal remain as zeros.
    shape.residues.resize(residue_count);
    for (residue_shape& residue : shape.residues) {
        if (!read_residue(bits, books, residue)) {
            return false;
        }
    }
    std::uint32_t mappings = 0;
    if (!bits.read(6, mappings)) {
        return false;
    }
    ++mappings;
    shape.mappings = mappings;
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
    shape.modes = modes;
    for (std::uint32_t i = 0; i < modes; ++i) {
        std::uint32_t mapping = 0;
        std::uint32_t ignored = 0;
        if (!bits.read(1, ignored) || !bits.expect(16, 0) || !bits.expect(16, 0) || !bits.read(8, mapping) ||
            mapping >= mappings) {
            return false;
        }
    }
    // The closing framing bit must be set; only then is the header whole.
    if (!bits.expect(1, 1)) {
        return false;
    }
    shape.whole = true;
    return true;
}

}  // namespace kelvane
