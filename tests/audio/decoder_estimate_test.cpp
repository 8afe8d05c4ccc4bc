// estimate_decoder_memory against what a decoder really takes: the heap's peak while vorbisfile opens a stream
// and decodes a little of it (malloc counted), and the stack its set-up reaches (a painted stack read back).
// A process of its own: the heap counter replaces the allocator's entry points for the whole process.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <pthread.h>
#include <string>
#include <sys/mman.h>

#include "audio/decoder_estimate.h"
#include "audio/stream_callbacks.h"
#include "core/byte_cursor.h"
#include "tools/fixtures/ogg_surgery.h"
#include "tools/fixtures/vorbis_encoder.h"
#include "tools/heap_count/heap_count.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELVANE_COUNTS_MALLOC 0  // the sanitizers own the allocator, count blocks otherwise and grow every frame
#else
#define KELVANE_COUNTS_MALLOC 1
#endif

namespace kelvane {
namespace {

constexpr std::size_t painted_stack_bytes = std::size_t{64} << 20;
constexpr unsigned char paint = 0xA5;

// Runs work on a thread whose stack is a mapping painted with one byte value, and returns how deep the work
// reached into it (the lowest byte that no longer holds the paint).
std::size_t stack_used_by(std::function<void()> work)
{
    void* stack = mmap(nullptr, painted_stack_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) {
        ADD_FAILURE() << "no mapping for the stack";
        return 0;
    }
    std::memset(stack, paint, painted_stack_bytes);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, painted_stack_bytes);
    pthread_t thread;
    const auto run = [](void* argument) -> void* {
        (*static_cast<std::function<void()>*>(argument))();
        return nullptr;
    };
    const int started = pthread_create(&thread, &attributes, run, &work);
    pthread_attr_destroy(&attributes);
    std::size_t untouched = 0;
    if (started == 0) {
        pthread_join(thread, nullptr);
        const auto* bytes = static_cast<const unsigned char*>(stack);
        while (untouched < painted_stack_bytes && bytes[untouched] == paint) {
            ++untouched;
        }
    } else {
        ADD_FAILURE() << "no thread";
    }
    munmap(stack, painted_stack_bytes);
    return painted_stack_bytes - untouched;
}

// Opens the stream with vorbisfile from memory and decodes up to a few hundred reads of it (through every link of
// the short chains here); whether it opened.
bool open_and_decode(const std::string& ogg)
{
    static const ov_callbacks callbacks = {stream_read, stream_seek, stream_close, stream_tell};
    memory_bytes bytes(reinterpret_cast<const unsigned char*>(ogg.data()), ogg.size());
    stream_source source{bytes};
    OggVorbis_File file;
    if (ov_open_callbacks(&source, &file, nullptr, 0, callbacks) < 0) {
        return false;
    }
    static char pcm[1 << 14];
    for (int i = 0; i < 256; ++i) {
        int link = 0;
        if (ov_read(&file, pcm, sizeof pcm, 0, 2, 1, &link) <= 0) {
            break;
        }
    }
    ov_clear(&file);
    return true;
}

struct measured {
    bool opened = false;
    std::int64_t heap_peak = 0;
    std::size_t stack = 0;
};

measured measure(const std::string& ogg)
{
    measured result;
    result.stack = stack_used_by([&] {
        heap_count::start_on_this_thread();
        result.opened = open_and_decode(ogg);
        result.heap_peak = heap_count::stop_on_this_thread();
    });
    return result;
}

decoder_estimate estimate_of(const std::string& ogg)
{
    return estimate_decoder_memory(reinterpret_cast<const unsigned char*>(ogg.data()), ogg.size());
}

std::size_t header_pages_of(const std::string& ogg)
{
    return fixtures::header_pages(ogg);
}

const unsigned char* bytes_of(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(decoder_estimate_test, the_estimate_covers_the_decoders_heap_and_stack_within_a_sane_factor)
{
    if (!KELVANE_COUNTS_MALLOC) {
        GTEST_SKIP() << "a sanitizer build neither lets the allocator be counted nor lays out stacks as the product";
    }
    // Beside the factor, a fixed allowance for the part that does not grow with the stream.
    constexpr std::uint64_t factor = 8;
    constexpr std::uint64_t heap_allowance = std::uint64_t{1} << 20;
    constexpr std::uint64_t stack_allowance = std::uint64_t{256} << 10;
    const struct {
        const char* name;
        std::string ogg;
    } rows[] = {
        {"mono 8 kHz", fixtures::encode_tone(1, 8000, 4000)},
        {"stereo 44.1 kHz", fixtures::encode_tone(2, 44100, 20000)},
        {"stereo 48 kHz, quality 0.9", fixtures::encode_tone_at_quality(2, 48000, 20000, 0.9f)},
        {"mono 22.05 kHz, quality -0.1", fixtures::encode_tone_at_quality(1, 22050, 20000, -0.1f)},
        {"six channels 44.1 kHz", fixtures::encode_tone_at_quality(6, 44100, 8000, 0.5f)},
        {"codebook of 2^16 entries", fixtures::encode_large_codebook_stream(1u << 16, 8000)},
        {"codebook of 2^20 entries", fixtures::encode_large_codebook_stream(1u << 20, 8000)},
        // Where the headers are found as vorbisfile finds them: past junk before the first page, past a stream of
        // another codec grouped before the Vorbis one, in every link of a chain.
        {"one byte before the first page",
         std::string(1, '\0') + fixtures::encode_large_codebook_stream(1u << 20, 8000)},
        {"60000 bytes before the first page",
         std::string(60000, 'x') + fixtures::encode_large_codebook_stream(1u << 20, 8000)},
        {"another stream grouped first",
         fixtures::group_with_other_stream(fixtures::encode_large_codebook_stream(1u << 20, 8000), 9)},
        {"large codebooks in the second link",
         fixtures::chain_links(fixtures::encode_tone(1, 8000, 4000, 2),
                               fixtures::encode_large_codebooks_stream(1u << 20, 2, fixtures::lattice_first::none,
                                                                       8000))},
        {"large codebooks in the third link",
         fixtures::chain_links(fixtures::chain_links(fixtures::encode_tone(1, 8000, 4000, 2),
                                                     fixtures::encode_tone(2, 8000, 3000, 3)),
                               fixtures::encode_large_codebook_stream(1u << 20, 8000))},
        // libvorbis lists no values for a lattice of no entries; reading one there would misplace every field after.
        {"large codebooks after a lattice of no entries",
         fixtures::encode_large_codebooks_stream(1u << 20, 3, fixtures::lattice_first::no_entries, 8000)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const decoder_estimate estimate = estimate_of(row.ogg);
        ASSERT_EQ(estimate.kind, estimate_kind::known);
        EXPECT_TRUE(estimate.headers_whole);
        const measured real = measure(row.ogg);
        EXPECT_TRUE(real.opened);
        EXPECT_LE(real.stack, estimate.stack_bytes);
        EXPECT_LE(estimate.stack_bytes, factor * real.stack + stack_allowance);
        ASSERT_GT(real.heap_peak, 0);
        const auto heap = static_cast<std::uint64_t>(real.heap_peak);
        EXPECT_LE(heap, estimate.heap_bytes);
        EXPECT_LE(estimate.heap_bytes, factor * heap + heap_allowance);
    }
}

// The first link's headers end where the setup header's page ends: every shorter prefix is not whole, nor opened
// by vorbisfile; every longer one is, at an estimate no larger than the whole stream's. Changed fields that
// libvorbis refuses are refused too.
TEST(decoder_estimate_test, prefixes_and_broken_headers_are_not_whole)
{
    const std::string ogg = fixtures::encode_tone(2, 8000, 3000);
    const decoder_estimate whole = estimate_of(ogg);
    ASSERT_EQ(whole.kind, estimate_kind::known);
    ASSERT_TRUE(whole.headers_whole);
    const fixtures::ogg_page_span setup_page = fixtures::list_pages(ogg)[fixtures::header_pages(ogg) - 1];
    const std::size_t headers_end = setup_page.offset + setup_page.length;
    for (std::size_t length = 0; length <= headers_end + 64; ++length) {
        const decoder_estimate estimate = estimate_decoder_memory(bytes_of(ogg), length);
        ASSERT_EQ(estimate.kind, estimate_kind::known) << "prefix of " << length << " bytes";
        EXPECT_EQ(estimate.headers_whole, length >= headers_end) << "prefix of " << length << " bytes";
        EXPECT_LE(estimate.heap_bytes, whole.heap_bytes);
        EXPECT_LE(estimate.stack_bytes, whole.stack_bytes);
        if (!estimate.headers_whole) {
            EXPECT_FALSE(open_and_decode(ogg.substr(0, length))) << "prefix of " << length << " bytes";
        }
    }
    const auto whole_headers = [](const std::string& bytes) {
        const decoder_estimate estimate = estimate_of(bytes);
        EXPECT_EQ(estimate.kind, estimate_kind::known);
        return estimate.headers_whole;
    };
    EXPECT_FALSE(whole_headers(fixtures::not_ogg_bytes()));
    EXPECT_FALSE(whole_headers(fixtures::cut_inside_headers(ogg)));
    // Byte 0x1c of the first page's body holds the block size exponents: blocks of one sample are refused.
    EXPECT_FALSE(whole_headers(fixtures::zero_body_bytes(ogg, 0, 0x1c, 1)));
    // The setup header's last byte holds its framing bit; without it the header is not whole.
    const std::size_t setup_body_end = setup_page.length - 27 - fixtures::page_segments(ogg, header_pages_of(ogg) - 1);
    EXPECT_FALSE(whole_headers(fixtures::zero_body_bytes(ogg, header_pages_of(ogg) - 1, setup_body_end - 1, 1)));
    // A changed byte breaks the page's checksum: libogg passes over the page, and so the headers are not whole.
    std::string flipped = ogg;
    char& last = flipped[setup_page.offset + setup_page.length - 1];
    last = static_cast<char>(last ^ 1);
    EXPECT_FALSE(whole_headers(flipped));
    EXPECT_FALSE(open_and_decode(flipped));
    const decoder_estimate none = estimate_decoder_memory(nullptr, 0);
    EXPECT_EQ(none.kind, estimate_kind::known);
    EXPECT_FALSE(none.headers_whole);
}

// vorbisfile looks for the first page within 64 KiB of the start: the estimate finds it exactly as far.
TEST(decoder_estimate_test, the_first_page_is_found_as_far_as_vorbisfile_looks)
{
    const std::string ogg = fixtures::encode_tone(1, 8000, 2000);
    for (const std::size_t junk : {std::size_t{1}, std::size_t{27}, std::size_t{65535}, std::size_t{65536},
                                   std::size_t{70000}}) {
        for (const char filler : {'x', 'O'}) {
            const std::string bytes = std::string(junk, filler) + ogg;
            const bool opened = open_and_decode(bytes);
            EXPECT_EQ(opened, junk < 65536) << junk << " bytes of " << filler;
            EXPECT_EQ(estimate_of(bytes).headers_whole, opened) << junk << " bytes of " << filler;
        }
    }
}

// A lattice over no dimensions with entries in use: libvorbis reads the header and opens the stream, but its
// decode's set-up never ends, in any link (the stream is not decoded here).
TEST(decoder_estimate_test, a_lattice_over_no_dimensions_is_endless)
{
    const std::string endless =
        fixtures::encode_large_codebooks_stream(1u << 10, 1, fixtures::lattice_first::no_dimensions, 8000);
    EXPECT_EQ(estimate_of(endless).kind, estimate_kind::endless);
    EXPECT_EQ(estimate_of(fixtures::chain_links(fixtures::encode_tone(1, 8000, 2000, 2), endless)).kind,
              estimate_kind::endless);
    // The same lattice in a setup header that libvorbis then refuses (its framing bit, the last byte of the second
    // page, cleared) is never set up: its cost is known.
    const fixtures::ogg_page_span setup_page = fixtures::list_pages(endless)[1];
    const std::size_t setup_body_end = setup_page.length - 27 - fixtures::page_segments(endless, 1);
    const std::string refused = fixtures::zero_body_bytes(endless, 1, setup_body_end - 1, 1);
    const decoder_estimate estimate = estimate_of(refused);
    EXPECT_EQ(estimate.kind, estimate_kind::known);
    EXPECT_FALSE(estimate.headers_whole);
}

// Junk full of capture patterns whose pages claim whole bodies: finding every page there would take far more than
// a few passes over the bytes, so the cost is not told; a little of it is.
TEST(decoder_estimate_test, pages_too_costly_to_find_are_unreadable)
{
    // "OggS", a header of zeros, 255 segments of 255 bytes: each claims a body of 65025 bytes, which the next
    // ones fill, and fails its checksum.
    std::string claim = "OggS" + std::string(22, '\0') + std::string(256, '\xff');
    const std::string ogg = fixtures::encode_tone(1, 8000, 2000);
    std::string costly = ogg;
    for (int i = 0; i < 1000; ++i) {
        costly += claim;
    }
    EXPECT_EQ(estimate_of(costly).kind, estimate_kind::unreadable);
    std::string cheap = ogg;
    for (int i = 0; i < 10; ++i) {
        cheap += claim;
    }
    cheap += std::string(65536, 'x');
    EXPECT_EQ(estimate_of(cheap).kind, estimate_kind::known);
}

}  // namespace
}  // namespace kelvane
