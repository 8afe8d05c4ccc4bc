// find_stream_end and find_seek_floor: where the pages end, and the second audio page's granule position.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/decoder_estimate.h"
#include "audio/ogg_pages.h"
#include "audio/stream_scan.h"
#include "tools/fixtures/ogg_pagination.h"
#include "tools/fixtures/ogg_surgery.h"
#include "tools/fixtures/vorbis_encoder.h"

namespace kelvane {
namespace {

const unsigned char* bytes_of(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(stream_end_test, is_the_end_of_the_last_whole_page_or_the_whole_size)
{
    const std::string mono = fixtures::encode_tone(1, 8000, 1500, 1);
    const std::string stereo = fixtures::encode_tone(2, 8000, 40000, 2);
    const std::string cut = fixtures::cut_inside_audio(stereo);
    const std::vector<fixtures::ogg_page_span> cut_pages = fixtures::list_pages(cut);
    // The expected end comes from the last page listed in the cut bytes, not from cut.size(),
    // which also counts what is left of the torn page.
    const std::size_t cut_end = cut_pages.back().offset + cut_pages.back().length;
    const struct {
        const char* name;
        std::string bytes;
        // An offset from the start of the bytes, so junk in front counts: four bytes before mono
        // give 4 + mono.size(). Without a page to end on it is the whole size, which is 0 for no
        // bytes.
        std::size_t end;
    } rows[] = {
        {"a stream alone", mono, mono.size()},
        {"zeros after it", mono + std::string(100000, '\0'), mono.size()},
        {"text after it", mono + "junk", mono.size()},
        {"half a page after it", mono + stereo.substr(0, fixtures::list_pages(stereo)[0].length / 2), mono.size()},
        {"cut inside its last page", cut, cut_end},
        {"junk before it", "junk" + mono, 4 + mono.size()},
        {"a chain of two links", fixtures::chain_links(mono, stereo), mono.size() + stereo.size()},
        {"a chain and junk", fixtures::chain_links(mono, stereo) + std::string(5000, 'x'), mono.size() + stereo.size()},
        // The first link's serial comes back after the second's: a search from another end could find other
        // link boundaries, so the library is given every byte.
        {"a link that comes back", mono + stereo + mono + "junk", mono.size() * 2 + stereo.size() + 4},
        {"not Ogg", fixtures::not_ogg_bytes(), fixtures::not_ogg_bytes().size()},
        {"nothing", "", 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(find_stream_end(bytes_of(r.bytes), r.bytes.size()), r.end) << r.name;
        const decoder_estimate estimate = estimate_decoder_memory(bytes_of(r.bytes), r.bytes.size());
        // The estimate may leave the end unknown; only an end it claims to know is held to the
        // expected one.
        if (estimate.stream_end_known) {
            EXPECT_EQ(estimate.stream_end, r.end) << r.name << ", by the estimate's pass";
        }
    }
    EXPECT_EQ(find_stream_end(nullptr, 0), 0u);
}

// The estimate's pass over every page finds the stream's end as the walk in order does, on every prefix of a
// chain with junk inside and after it, and on pages cut or spoilt here and there.
TEST(stream_end_test, the_estimates_pass_finds_the_same_end_as_the_walk)
{
    const std::string mono = fixtures::encode_tone(1, 8000, 3000, 3);
    const std::string stereo = fixtures::encode_tone(2, 11025, 9000, 4);
    std::string spoilt = mono;
    // Flipping one bit is sure to change the byte, so the page it falls in no longer matches its
    // CRC, and both searches must agree on the pages that follow.
    spoilt[mono.size() / 2] = static_cast<char>(spoilt[mono.size() / 2] ^ 0x40);  // a wrong checksum
    const std::string inputs[] = {
        fixtures::chain_links(mono, stereo) + "OggS" + std::string(40, '\xff'),
        mono + "xxOggSjunk" + stereo.substr(0, stereo.size() - 10),
        spoilt + stereo,
        "OggS\0\2" + mono,
    };
    std::size_t known = 0;
    for (const std::string& input : inputs) {
        // Each length is scanned again from the start, so steps of 7 keep the run short. A page
        // header takes at least 27 bytes, so steps this small still make cuts inside headers as
        // well as bodies.
        for (std::size_t length = 0; length <= input.size(); length += 7) {
            const decoder_estimate estimate = estimate_decoder_memory(bytes_of(input), length);
            if (estimate.stream_end_known) {
                ++known;
                ASSERT_EQ(estimate.stream_end, find_stream_end(bytes_of(input), length)) << "a prefix of " << length;
            }
        }
    }
    // Ends are compared only where the estimate knows them, so without this count the test would
    // pass even if it never told one.
    EXPECT_GT(known, 100u);
}

TEST(seek_floor_test, is_the_granule_position_of_the_second_audio_page_that_ends_a_packet)
{
    const std::string plain = fixtures::encode_tone(2, 44100, 30000, 7);
    const std::vector<fixtures::ogg_page_span> pages = fixtures::list_pages(plain);
    // The count of header pages is also the index of the first audio page, so audio + 1 is the
    // second.
    const std::size_t audio = fixtures::header_pages(plain);
    EXPECT_EQ(find_seek_floor(bytes_of(plain), plain.size()), pages[audio + 1].granule);

    const std::string noise = fixtures::encode_noise_with_silence(2, 44100, 30000, {}, 8);
    const std::string split = fixtures::repaginate(noise, {2, 255, 3, 0, -1}).value();
    const std::vector<fixtures::ogg_page_span> split_pages = fixtures::list_pages(split);
    const std::size_t split_audio = fixtures::header_pages(split);
    // Ogg marks a page on which no packet ends with granule position -1. The next expectation
    // rests on this: if a packet ended here, the wanted page would come earlier than split_audio +
    // 2.
    ASSERT_EQ(split_pages[split_audio].granule, -1) << "the first audio page ends no packet";
    // A page that ends no packet does not count: with split_audio at 3, say, page 3 is passed
    // over, page 4 is the first and page 5 the second.
    EXPECT_EQ(find_seek_floor(bytes_of(split), split.size()), split_pages[split_audio + 2].granule);
    for (const std::string* clean : {&plain, &split}) {
        stream_shape shape;
        ASSERT_TRUE(scan_stream(bytes_of(*clean), clean->size(), shape));
        EXPECT_EQ(shape.seek_floor, find_seek_floor(bytes_of(*clean), clean->size())) << "the scan's seek floor";
    }

    const std::string one_page = fixtures::encode_tone(1, 8000, 100, 9);
    // INT64_MAX is the answer when there is no second such page; no granule position can be
    // larger.
    EXPECT_EQ(find_seek_floor(bytes_of(one_page), one_page.size()), INT64_MAX) << "a single audio page";
    EXPECT_EQ(find_seek_floor(nullptr, 0), INT64_MAX);
}

}  // namespace
}  // namespace kelvane
