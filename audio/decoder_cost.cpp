// The costs of a stream's shape, by the allocations of libvorbis 1.3, libogg 1.3, vorbisfile and glibc's malloc
// that they stand for; measured against the real heap by the estimate's test.
#include "audio/decoder_cost.h"

#include <algorithm>

#include "audio/ogg_pages.h"

namespace kelvane {
namespace {

// glibc's malloc: the most that one small allocation takes beyond its bytes (its header and the rounding).
constexpr std::uint64_t malloc_chunk_bytes = 32;

// Sizes of the C types libvorbis and libogg allocate in.
constexpr std::uint64_t char_bytes = 1;
constexpr std::uint64_t int_bytes = 4;
constexpr std::uint64_t float_bytes = 4;
constexpr std::uint64_t long_bytes = 8;
constexpr std::uint64_t pointer_bytes = 8;
constexpr std::uint64_t int64_bytes = 8;

// vorbisfile's handle, its read chunk of 64 KiB and a page in its sync buffer, its stream state, the codec's
// set-up tables and the decode's block: a fixed part of any open, rounded up.
constexpr std::uint64_t fixed_heap_bytes = std::uint64_t{512} << 10;
// The page walks of an open (the stream's end, the scan) run under its decoder's lease, after or before the
// decoder itself: their sync buffer stands in for vorbisfile's within the fixed part.
static_assert(page_walk_sync_bytes <= fixed_heap_bytes / 2);
// The decode's own stack (vorbisfile's and libvorbis's frames, its alloca'd work) beside the codebook sort.
constexpr std::uint64_t fixed_stack_bytes = std::uint64_t{128} << 10;
// vorbisfile's per-link vorbis_info, vorbis_comment and codec_setup_info records.
constexpr std::uint64_t link_record_bytes = std::uint64_t{16} << 10;
// vorbisfile's serial number list: an entry and its growth per group of streams.
constexpr std::uint64_t serial_entry_bytes = 16;

// vorbis_unpack_comment: the vendor and comment strings, each also copied once; per comment (at most one per
// four bytes of the packet) an allocation of its own and its length and pointer in two lists.
constexpr std::uint64_t comment_copies = 2;
constexpr std::uint64_t comment_least_bytes = 4;
constexpr std::uint64_t comment_list_bytes = int_bytes + pointer_bytes;

// vorbis_staticbook_unpack: a length byte per entry (lengthlist), a long per listed value (quantlist), and the
// book's records, in this many allocations.
constexpr std::uint64_t book_read_allocations = 4;
// vorbis_book_init_decode, per used entry: the codeword (codelist), the sort's pointer to it, the decode index
// (dec_index), the codewords made on the way (_make_words) and the length (dec_codelengths); with a lookup, a
// float per dimension (valuelist).
constexpr std::uint64_t book_entry_bytes = int_bytes + pointer_bytes + int_bytes + int_bytes + char_bytes;
// Its first-stage table (dec_firsttable, 2^8 words at most), and the allocations of the built book.
constexpr std::uint64_t book_first_table_bytes = 256 * int_bytes;
constexpr std::uint64_t book_built_allocations = 8;
// The sort of the decode table on the stack (alloca): a pointer and an index per used entry.
constexpr std::uint64_t book_sort_stack_bytes = pointer_bytes + int_bytes;

// A floor's, residue's, mapping's and mode's set-up record and look-up, each rounded up (a residue's rows
// counted apart).
constexpr std::uint64_t floor_bytes = 4096;
constexpr std::uint64_t residue_bytes = 8192;
constexpr std::uint64_t mapping_bytes = 4096;
constexpr std::uint64_t mode_bytes = 64;

// floor0_look: a linear map of an int per half block of each size, plus one.
constexpr std::uint64_t bark_map_extra_entries = 2;
// res0_look: per classification a pointer (partbooks) and up to 8 stage book pointers in an allocation of their
// own; per row a pointer (decodemap) and an allocation of an int per dimension with its 16 bytes of overhead.
constexpr std::uint64_t residue_stages = 8;
constexpr std::uint64_t residue_row_overhead = 16;

// The decode: vorbis_dsp_state's PCM (a long block per channel), the two MDCTs' tables (twice each block size in
// floats), and the block a packet is decoded into with the residue's work (three long blocks per channel as it
// grows), in four allocations per channel.
constexpr std::uint64_t mdct_tables_per_sample = 2;
constexpr std::uint64_t block_work_long_blocks = 3;
constexpr std::uint64_t decode_allocations_per_channel = 4;

// ogg_stream_state while a packet is gathered: its body grows (_os_body_expand) by up to two page bodies and
// 1 KiB at a time, and each lacing value takes an int (lacing_vals) and a granule position (granule_vals), grown
// by up to two pages of lacing values and 64 more; a realloc holds the old and the new block at once.
constexpr std::uint64_t page_body_bytes = 255 * 255;
constexpr std::uint64_t body_growth_bytes = 2 * page_body_bytes + 1024;
constexpr std::uint64_t lacing_growth_values = 2 * 255 + 64;
constexpr std::uint64_t lacing_value_bytes = int_bytes + int64_bytes;
constexpr std::uint64_t realloc_copies = 2;

// The estimate's granule: its bounds are rounded up to it.
constexpr std::uint64_t estimate_granule_bytes = std::uint64_t{64} << 10;

std::uint64_t codebook_heap(const codebook_shape& book)
{
    const std::uint64_t read =
        book.entries * char_bytes + book.values * long_bytes + book_read_allocations * malloc_chunk_bytes;
    const std::uint64_t built =
        book.used * (book_entry_bytes + (book.lookup != 0 ? float_bytes * book.dimensions : 0)) +
        book_first_table_bytes + book_built_allocations * malloc_chunk_bytes;
    return read + built;
}

}  // namespace

std::uint64_t link_record_heap()
{
    return link_record_bytes;
}

std::uint64_t comment_heap(std::uint64_t comment_bytes)
{
    return comment_copies * comment_bytes +
           (comment_bytes / comment_least_bytes + 1) * (malloc_chunk_bytes + comment_list_bytes);
}

void add_setup_cost(const setup_shape& setup, const identification& id, link_cost& cost)
{
    for (std::size_t i = 0; i < setup.books.size(); ++i) {
        const codebook_shape& book = setup.books[i];
        cost.heap += codebook_heap(book);
        if (i < setup.books_read) {
            cost.stack = std::max(cost.stack, book.used * book_sort_stack_bytes);
        }
    }
    cost.heap += setup.floors * floor_bytes + setup.residue_count * residue_bytes + setup.mappings * mapping_bytes +
                 setup.modes * mode_bytes;
    if (!setup.whole) {
        return;
    }
    cost.heap += setup.floor_0_count * (id.short_block / 2 + id.long_block / 2 + bark_map_extra_entries) * int_bytes;
    for (const residue_shape& residue : setup.residues) {
        cost.heap += residue.classifications * (pointer_bytes + residue_stages * pointer_bytes + malloc_chunk_bytes) +
                     residue.rows * (pointer_bytes + std::max(malloc_chunk_bytes,
                                                              int_bytes * residue.row_dimensions + residue_row_overhead));
    }
    cost.heap += id.channels * id.long_block * float_bytes +
                 mdct_tables_per_sample * (id.short_block + id.long_block) * float_bytes +
                 block_work_long_blocks * id.channels * id.long_block * float_bytes +
                 id.channels * malloc_chunk_bytes * decode_allocations_per_channel;
}

std::uint64_t fixed_heap()
{
    return fixed_heap_bytes;
}

std::uint64_t fixed_stack()
{
    return fixed_stack_bytes;
}

std::uint64_t serial_list_heap(std::uint64_t first_pages)
{
    return first_pages * serial_entry_bytes;
}

std::uint64_t stream_state_heap(std::uint64_t packet)
{
    return realloc_copies * (packet + body_growth_bytes) +
           realloc_copies * lacing_value_bytes * (packet / 255 + lacing_growth_values);
}

std::uint64_t round_up_estimate(std::uint64_t bytes)
{
    return (bytes + estimate_granule_bytes - 1) / estimate_granule_bytes * estimate_granule_bytes;
}

}  // namespace kelvane
