// scan_stream: intact streams of every shape are clean and report vorbisfile's length; a damaged stream whose
// checksums are right is either refused or decodes whole to that length; chains, foreign bytes and prefixes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio/stream_callbacks.h"
#include "audio/ogg_pages.h"
#include "audio/stream_scan.h"
#include "core/byte_cursor.h"
#include "tests/support/reference_decode.h"
#include "tools/fixtures/ogg_pagination.h"
#include "tools/fixtures/ogg_surgery.h"
#include "tools/fixtures/vorbis_encoder.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace kelvane {
namespace {

using fixtures::frame_span;

const unsigned char* bytes_of(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

bool clean(const std::string& ogg)
{
    return scan_is_clean(bytes_of(ogg), ogg.size());
}

// The whole decode as the conversion makes it: the length fixed at open by ov_pcm_total, then every ov_read
// delivering until that length is reached.
struct whole_decode {
    bool opened = false;
    std::int64_t frames = -1;  // ov_pcm_total
    int channels = 0;
    long rate = 0;
    bool filled = false;  // every read delivered until the length
    std::string pcm;
};

const ov_callbacks callbacks = {stream_read, stream_seek, stream_close, stream_tell};

whole_decode decode_whole(const std::string& ogg)
{
    memory_bytes bytes(reinterpret_cast<const unsigned char*>(ogg.data()), ogg.size());
    stream_source source{bytes};
    whole_decode result;
    OggVorbis_File file;
    if (ov_open_callbacks(&source, &file, nullptr, 0, callbacks) < 0) {
        return result;
    }
    result.opened = true;
    result.frames = ov_pcm_total(&file, -1);
    result.channels = ov_info(&file, -1)->channels;
    result.rate = ov_info(&file, -1)->rate;
    const std::int64_t length = result.frames * result.channels * 2;
    result.pcm.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    std::int64_t got = 0;
    result.filled = length >= 0;
    while (result.filled && got < length) {
        int link = 0;
        const int want = static_cast<int>(std::min<std::int64_t>(length - got, 1 << 16));
        const long read = ov_read(&file, result.pcm.data() + got, want, 0, 2, 1, &link);
        if (read <= 0) {
            result.filled = false;
        } else {
            got += read;
        }
    }
    ov_clear(&file);
    return result;
}

// The PCM from frame `from` to the end, by a decode that seeks there first; empty when the seek or a read fails.
std::string decode_from(const std::string& ogg, std::int64_t from, std::size_t length)
{
    memory_bytes bytes(reinterpret_cast<const unsigned char*>(ogg.data()), ogg.size());
    stream_source source{bytes};
    OggVorbis_File file;
    if (ov_open_callbacks(&source, &file, nullptr, 0, callbacks) < 0) {
        return {};
    }
    std::string pcm(length, '\0');
    std::size_t got = 0;
    bool good = ov_pcm_seek(&file, from) == 0 && ov_pcm_tell(&file) == from;
    while (good && got < length) {
        int link = 0;
        const int want = static_cast<int>(std::min<std::size_t>(length - got, 1 << 16));
        const long read = ov_read(&file, pcm.data() + got, want, 0, 2, 1, &link);
        good = read > 0;
        got += good ? static_cast<std::size_t>(read) : 0;
    }
    ov_clear(&file);
    return good ? pcm : std::string();
}

// For a stream the scan accepts: the whole decode fills the length the scan reported, an independent decoder
// gives the same bytes, and a decode that seeks to a frame gives the whole decode's bytes from there on.
void expect_decodes_whole(const std::string& ogg, const stream_shape& shape)
{
    const whole_decode decoded = decode_whole(ogg);
    ASSERT_TRUE(decoded.opened);
    EXPECT_EQ(decoded.frames, shape.frames);
    EXPECT_EQ(decoded.channels, shape.channels);
    EXPECT_EQ(decoded.rate, shape.rate);
    ASSERT_TRUE(decoded.filled);
    EXPECT_TRUE(test_support::reference_decode(ogg) == decoded.pcm) << "an independent decode differs";
    const std::size_t frame_bytes = static_cast<std::size_t>(shape.channels) * 2;
    for (const std::int64_t from : {shape.frames / 3, shape.frames / 2 + 1, shape.frames - 1}) {
        if (from <= 0 || from >= shape.frames) {
            continue;
        }
        const std::size_t at = static_cast<std::size_t>(from) * frame_bytes;
        EXPECT_TRUE(decode_from(ogg, from, decoded.pcm.size() - at) == decoded.pcm.substr(at))
            << "a decode from frame " << from << " differs";
    }
}

TEST(stream_scan_test, intact_streams_of_every_shape_are_clean_and_report_the_decoders_length)
{
    struct row {
        const char* name;
        std::string ogg;
    };
    const row rows[] = {
        {"mono 8 kHz", fixtures::encode_tone(1, 8000, 1500)},
        {"stereo 44.1 kHz", fixtures::encode_tone(2, 44100, 30000, 7)},
        {"mono 48 kHz", fixtures::encode_tone(1, 48000, 12345, 0x7FFFFFFF)},
        {"stereo 11025 Hz, no frames", fixtures::encode_tone(2, 11025, 0)},
        {"mono, one frame", fixtures::encode_tone(1, 8000, 1)},
        {"stereo, 100 frames", fixtures::encode_tone(2, 22050, 100)},
        {"stereo, 2049 frames", fixtures::encode_tone(2, 8000, 2049)},
        {"stereo, silent stretches",
         fixtures::encode_tone_with_silence(2, 8000, 40000, {{0, 5000}, {12000, 9000}, {35000, 10000}})},
        {"mono, silent throughout", fixtures::encode_tone_with_silence(1, 16000, 20000, {{0, 20000}})},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        stream_shape shape;
        const bool is_clean = scan_stream(bytes_of(r.ogg), r.ogg.size(), shape);
        ASSERT_TRUE(is_clean);
        expect_decodes_whole(r.ogg, shape);
        EXPECT_EQ(shape.seek_floor, find_seek_floor(bytes_of(r.ogg), r.ogg.size())) << "the walk's seek floor";
    }
}

TEST(stream_scan_test, the_shape_is_written_only_for_a_clean_stream)
{
    const std::string ogg = fixtures::encode_tone(2, 8000, 3000);
    stream_shape shape;
    shape.channels = 9;
    shape.rate = 9;
    shape.frames = 9;
    EXPECT_FALSE(scan_stream(bytes_of(ogg), ogg.size() - 1, shape));
    EXPECT_EQ(shape.channels, 9);
    EXPECT_EQ(shape.rate, 9);
    EXPECT_EQ(shape.frames, 9);
    ASSERT_TRUE(scan_stream(bytes_of(ogg), ogg.size(), shape));
    EXPECT_EQ(shape.channels, 2);
    EXPECT_EQ(shape.rate, 8000);
    EXPECT_EQ(shape.frames, 3000);
}

// The pages of a stream that a damage aims at: the first and second audio page, one in the middle, the one
// before the last and the last.
std::vector<std::size_t> target_pages(const std::string& ogg)
{
    const std::size_t first = fixtures::header_pages(ogg);
    const std::size_t count = fixtures::list_pages(ogg).size();
    return {first, first + 1, first + (count - first) / 2, count - 2, count - 1};
}

// The first pair of lacing values from segment `from` on that can move by delta, or false.
bool find_lacing_pair(const std::string& ogg, std::size_t page, std::size_t from, int delta, std::size_t& first,
                      std::size_t& second)
{
    const std::size_t segments = fixtures::page_segments(ogg, page);
    const std::vector<fixtures::ogg_page_span> pages = fixtures::list_pages(ogg);
    const std::size_t lacing = pages[page].offset + 27;
    for (std::size_t i = from; i + 1 < segments; ++i) {
        const int a = static_cast<unsigned char>(ogg[lacing + i]) + delta;
        const int b = static_cast<unsigned char>(ogg[lacing + i + 1]) - delta;
        if (a >= 0 && a <= 255 && b >= 0 && b <= 255) {
            first = i;
            second = i + 1;
            return true;
        }
    }
    return false;
}

struct damage_row {
    std::string name;
    std::string ogg;
    bool must_refuse = false;  // damage that the whole decode cannot survive, or that moves a position
};

std::vector<damage_row> damaged_variants(const std::string& name, const std::string& ogg)
{
    using namespace fixtures;
    std::vector<damage_row> rows;
    const std::vector<ogg_page_span> pages = list_pages(ogg);
    const auto add = [&](const std::string& what, std::size_t page, std::string damaged, bool must_refuse) {
        if (damaged != ogg) {
            rows.push_back({name + ": " + what + " at page " + std::to_string(page), std::move(damaged), must_refuse});
        }
    };
    for (const std::size_t page : target_pages(ogg)) {
        const std::size_t segments = page_segments(ogg, page);
        for (const int delta : {6, -6, 1, -1, 32}) {
            for (const std::size_t from : {std::size_t{0}, segments / 2}) {
                std::size_t first = 0;
                std::size_t second = 0;
                if (find_lacing_pair(ogg, page, from, delta, first, second)) {
                    add("lacing " + std::to_string(first) + "/" + std::to_string(second) + " moved by " +
                            std::to_string(delta),
                        page, move_lacing(ogg, page, first, second, delta), false);
                }
            }
        }
        const std::int64_t granule = pages[page].granule;
        if (granule != -1) {
            // The last page may trim the end: a small change there can still be exact.
            const bool last = page + 1 == pages.size();
            add("granule +1", page, set_page_granule(ogg, page, granule + 1), !last);
            add("granule -64", page, set_page_granule(ogg, page, granule - 64), !last);
            add("granule cleared", page, set_page_granule(ogg, page, -1), true);
        }
        const std::size_t body = pages[page].length - 27 - segments;
        for (const std::size_t at : {std::size_t{0}, body / 2, body - 1}) {
            add("zeroed 16 bytes from " + std::to_string(at), page, zero_body_bytes(ogg, page, at, 16), false);
            add("flipped 1 byte at " + std::to_string(at), page, flip_body_bytes(ogg, page, at, 1, 0x5A), false);
            add("flipped 4 bytes from " + std::to_string(at), page, flip_body_bytes(ogg, page, at, 4, 0x01), false);
        }
        add("page dropped", page, drop_page(ogg, page, page_numbers::kept), page + 1 < pages.size());
        add("page dropped, renumbered", page, drop_page(ogg, page, page_numbers::renumbered), false);
        add("page repeated", page, repeat_page(ogg, page), true);
    }
    // The headers: a header page dropped, renumbered or not, and repeated.
    add("header page dropped, renumbered", 1, drop_page(ogg, 1, page_numbers::renumbered), true);
    add("header page repeated", 0, repeat_page(ogg, 0), true);
    add("setup header flipped", 1, flip_body_bytes(ogg, 1, (pages[1].length - 27 - page_segments(ogg, 1)) / 2, 2, 0x10),
        false);
    return rows;
}

TEST(stream_scan_test, a_damaged_stream_with_right_checksums_is_refused_or_decodes_whole)
{
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"stereo", fixtures::encode_tone(2, 8000, 40000, 5)},
        {"mono with silence", fixtures::encode_tone_with_silence(1, 11025, 30000, {{8000, 12000}}, 6)},
        {"stereo 44.1 kHz", fixtures::encode_tone(2, 44100, 44100, 7)},
    };
    for (const auto& [name, ogg] : sources) {
        ASSERT_TRUE(clean(ogg)) << name;
        for (const damage_row& row : damaged_variants(name, ogg)) {
            SCOPED_TRACE(row.name);
            stream_shape shape;
            if (!scan_stream(bytes_of(row.ogg), row.ogg.size(), shape)) {
                continue;
            }
            EXPECT_FALSE(row.must_refuse) << "accepted";
            expect_decodes_whole(row.ogg, shape);
        }
    }
}

// A lacing value raised to 255 (and its neighbour lowered as much) joins two packets into one: the whole decode
// comes out short of the length the last page claims, and the scan refuses every such stream.
TEST(stream_scan_test, a_lacing_move_that_joins_two_packets_is_refused)
{
    const std::string ogg = fixtures::encode_tone_at_quality(2, 44100, 44100, 0.9f, 5);
    const std::vector<fixtures::ogg_page_span> pages = fixtures::list_pages(ogg);
    std::size_t joined = 0;
    std::size_t short_decodes = 0;
    for (std::size_t page = fixtures::header_pages(ogg); page < pages.size() && joined < 24; ++page) {
        const std::size_t segments = fixtures::page_segments(ogg, page);
        const std::size_t lacing = pages[page].offset + 27;
        for (std::size_t i = 0; i + 1 < segments; ++i) {
            const int value = static_cast<unsigned char>(ogg[lacing + i]);
            const int delta = 255 - value;
            if (value == 255 || static_cast<unsigned char>(ogg[lacing + i + 1]) < delta) {
                continue;
            }
            SCOPED_TRACE("page " + std::to_string(page) + ", lacing " + std::to_string(i) + " raised to 255");
            const std::string damaged = fixtures::move_lacing(ogg, page, i, i + 1, delta);
            ++joined;
            EXPECT_FALSE(clean(damaged));
            const whole_decode decoded = decode_whole(damaged);
            if (decoded.opened && !decoded.filled) {
                ++short_decodes;
            }
        }
    }
    EXPECT_GT(joined, 0u);
    EXPECT_GT(short_decodes, 0u) << "no join made the whole decode fall short";
}

TEST(stream_scan_test, chains_and_foreign_bytes_are_refused)
{
    const std::string mono = fixtures::encode_tone(1, 8000, 1500, 1);
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"two links", fixtures::chain_links(mono, fixtures::encode_tone(1, 8000, 700, 2))},
        {"two links, same serial", fixtures::chain_links(mono, mono)},
        {"channels change", fixtures::chain_links(mono, fixtures::encode_tone(2, 8000, 700, 3))},
        {"not Ogg", fixtures::not_ogg_bytes()},
        {"nothing", ""},
        {"stream then junk", mono + "junk"},
        {"junk then stream", "junk" + mono},
        {"cut inside the headers", fixtures::cut_inside_headers(mono)},
        {"cut inside audio", fixtures::cut_inside_audio(fixtures::encode_tone(2, 8000, 40000))},
        {"hole", fixtures::drop_middle_page(fixtures::encode_tone(2, 8000, 40000))},
        {"claims more", fixtures::set_last_granule(mono, 100000)},
        {"claims less", fixtures::set_last_granule(mono, 10)},
        // Its two audio packets decode to one short block, not the 8000 frames its last page claims.
        {"large codebook", fixtures::encode_large_codebook_stream(1u << 16, 8000)},
    };
    for (const auto& r : rows) {
        EXPECT_FALSE(clean(r.bytes)) << r.name;
    }
    EXPECT_FALSE(scan_is_clean(nullptr, 0));
}

// Every prefix is refused or, cut at a page's end, decodes whole to its last granule position: the frames of the
// full stream's decode up to there.
TEST(stream_scan_test, every_prefix_is_refused_or_decodes_whole)
{
    const std::string ogg = fixtures::encode_tone(2, 8000, 6000, 9);
    const whole_decode full = decode_whole(ogg);
    ASSERT_TRUE(full.filled);
    std::size_t accepted = 0;
    for (std::size_t length = 0; length < ogg.size(); ++length) {
        const std::string prefix = ogg.substr(0, length);
        stream_shape shape;
        if (!scan_stream(bytes_of(prefix), prefix.size(), shape)) {
            continue;
        }
        SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes");
        ++accepted;
        const whole_decode decoded = decode_whole(prefix);
        ASSERT_TRUE(decoded.opened);
        ASSERT_TRUE(decoded.filled);
        EXPECT_EQ(decoded.frames, shape.frames);
        EXPECT_TRUE(full.pcm.compare(0, decoded.pcm.size(), decoded.pcm) == 0);
    }
    EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace kelvane
