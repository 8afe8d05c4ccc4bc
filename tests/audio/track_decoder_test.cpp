// track_decoder as the conversion drives it: a whole read through one buffer, and a track read in pieces from
// its seeks, on streams paged in unusual ways too; PCM lengths, agreement with an independent decoder, damaged
// streams, the 64-bit length rule and the stream callbacks' semantics.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "audio/archive_bytes.h"
#include "audio/stream_callbacks.h"
#include "audio/ogg_pages.h"
#include "audio/stream_scan.h"
#include "audio/track_decoder.h"
#include "tests/support/reference_decode.h"
#include "tests/support/stream_of.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/ogg_pagination.h"
#include "tools/fixtures/scratch_folder.h"
#include "tools/fixtures/vorbis_encoder.h"

namespace kelvane {
namespace {

constexpr std::uint32_t untouched = 0xDEADBEEF;

using test_support::stream_of;

struct decode_outcome {
    bool converted = false;
    std::uint32_t pcm_bytes = untouched;
    std::string written;  // the PCM read, up to the read that failed
};

// The buffer a worker reads through: reads of at most this many bytes, each a whole number of frames.
constexpr std::uint32_t read_step = std::uint32_t{1} << 16;

// Reads frames [first, end) of an opened decoder through the buffer, seeking first unless first is 0.
bool read_span(track_decoder& decoder, std::int64_t first, std::int64_t end, std::string& pcm)
{
    if (first != 0 && !decoder.seek(first)) {
        return false;
    }
    const std::uint32_t frame = decoder.frame_bytes();
    std::vector<char> buffer(read_step / frame * frame);
    for (auto left = static_cast<std::uint64_t>(end - first) * frame; left != 0;) {
        const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, buffer.size()));
        if (decoder.read_pcm(buffer.data(), step) != read_result::filled) {
            return false;
        }
        pcm.append(buffer.data(), step);
        left -= step;
    }
    return true;
}

class track_decoder_test : public ::testing::Test {
protected:
    // Opens ogg and reads it whole, as a whole decode does.
    decode_outcome decode(const std::string& ogg)
    {
        memory_stream source = stream_of(ogg);
        return decode_source(source);
    }

    decode_outcome decode_source(const memory_stream& source)
    {
        decode_outcome outcome;
        track_decoder decoder;
        if (decoder.open(source) != open_result::opened) {
            return outcome;
        }
        outcome.converted = read_span(decoder, 0, decoder.frames(), outcome.written);
        if (outcome.converted) {
            outcome.pcm_bytes = decoder.pcm_length();
        } else {
            outcome.written.clear();
        }
        return outcome;
    }
};

TEST_F(track_decoder_test, pcm_is_channels_times_frames_times_two_and_matches_an_independent_decode)
{
    struct row {
        const char* name;
        int channels;
        long rate;
        std::int64_t frames;
    };
    const row rows[] = {
        {"mono 44100", 1, 44100, 30000},
        {"stereo 44100", 2, 44100, 30000},
        {"mono 22050", 1, 22050, 7001},
        {"stereo 48000", 2, 48000, 12345},
        {"stereo 8000, one frame", 2, 8000, 1},
    };
    for (const row& r : rows) {
        const std::string ogg = fixtures::encode_tone(r.channels, r.rate, r.frames);
        const decode_outcome outcome = decode(ogg);
        ASSERT_TRUE(outcome.converted) << r.name;
        EXPECT_EQ(outcome.pcm_bytes, static_cast<std::uint32_t>(r.channels * r.frames * 2)) << r.name;
        EXPECT_EQ(outcome.written.size(), outcome.pcm_bytes) << r.name;
        EXPECT_TRUE(outcome.written == test_support::reference_decode(ogg)) << r.name << ": PCM differs from oggdec's";
    }
}

TEST_F(track_decoder_test, track_without_samples_converts_to_nothing)
{
    const decode_outcome outcome = decode(fixtures::encode_tone(2, 44100, 0));
    EXPECT_TRUE(outcome.converted);
    EXPECT_EQ(outcome.pcm_bytes, 0u);
    EXPECT_TRUE(outcome.written.empty());
}

TEST_F(track_decoder_test, damaged_or_foreign_streams_fail_with_nothing_written)
{
    const std::string stereo = fixtures::encode_tone(2, 44100, 100000);
    const std::int64_t frames = fixtures::list_pages(stereo).back().granule;
    struct row {
        const char* name;
        std::string bytes;
    };
    const row rows[] = {
        {"page dropped from the middle", fixtures::drop_middle_page(stereo)},
        {"last granule claims more than the packets hold", fixtures::set_last_granule(stereo, frames + 1000)},
        // In 32 bits, 4 * (2^30 + frames) wraps to exactly the PCM the stream holds and would pass as complete.
        {"total of 2^30 more frames", fixtures::set_last_granule(stereo, frames + (std::int64_t{1} << 30))},
        {"total of 2^40 frames", fixtures::set_last_granule(stereo, std::int64_t{1} << 40)},
        {"cut inside the headers", fixtures::cut_inside_headers(stereo)},
        {"not Ogg", fixtures::not_ogg_bytes()},
        {"empty", ""},
    };
    for (const row& r : rows) {
        const decode_outcome outcome = decode(r.bytes);
        EXPECT_FALSE(outcome.converted) << r.name;
        EXPECT_EQ(outcome.pcm_bytes, untouched) << r.name;
        EXPECT_TRUE(outcome.written.empty()) << r.name;
    }
}

TEST_F(track_decoder_test, stream_cut_inside_audio_converts_up_to_its_last_whole_page)
{
    const std::string whole = fixtures::encode_tone(2, 44100, 100000);
    const std::string cut = fixtures::cut_inside_audio(whole);
    const std::int64_t frames_left = fixtures::list_pages(cut).back().granule;
    ASSERT_LT(frames_left, 100000);

    const decode_outcome outcome = decode(cut);
    ASSERT_TRUE(outcome.converted);
    EXPECT_EQ(outcome.pcm_bytes, static_cast<std::uint32_t>(frames_left * 4));
    EXPECT_TRUE(outcome.written == decode(whole).written.substr(0, outcome.pcm_bytes));
}

// Links that differ only in rate still give whole samples of one layout.
TEST_F(track_decoder_test, chained_links_convert_back_to_back)
{
    for (const long second_rate : {44100L, 22050L}) {
        const std::string first = fixtures::encode_tone(2, 44100, 20000, 1);
        const std::string second = fixtures::encode_tone(2, second_rate, 15000, 2);
        const decode_outcome outcome = decode(fixtures::chain_links(first, second));
        ASSERT_TRUE(outcome.converted) << second_rate;
        EXPECT_EQ(outcome.pcm_bytes, 2u * 35000u * 2u);
        EXPECT_TRUE(outcome.written == decode(first).written + decode(second).written);
    }
}

// The PCM of a chain is read as one layout, so every link must have the first link's channels.
TEST_F(track_decoder_test, a_chain_whose_channel_count_changes_fails)
{
    // Long enough that without the check the mono-then-stereo chain would fill its whole length.
    const std::string mono = fixtures::encode_tone(1, 44100, 20000, 1);
    const std::string stereo = fixtures::encode_tone(2, 44100, 10000, 2);
    for (const std::string& chain : {fixtures::chain_links(mono, stereo), fixtures::chain_links(stereo, mono)}) {
        const decode_outcome outcome = decode(chain);
        EXPECT_FALSE(outcome.converted);
        EXPECT_EQ(outcome.pcm_bytes, untouched);
        EXPECT_TRUE(outcome.written.empty());
    }
}

TEST_F(track_decoder_test, source_position_and_error_state_on_entry_do_not_matter)
{
    const std::string ogg = fixtures::encode_tone(1, 44100, 5000);
    memory_stream source = stream_of(ogg);
    ASSERT_TRUE(source.seek(0, memory_stream::origin::end));
    char byte = 0;
    ASSERT_EQ(source.read(&byte, 1), 0u);
    ASSERT_TRUE(source.has_error());

    const decode_outcome outcome = decode_source(source);
    EXPECT_TRUE(outcome.converted);
    EXPECT_EQ(outcome.pcm_bytes, 10000u);
}

// A piece opens its own decoder and seeks to its first frame: the pieces laid end to end are the whole decode,
// at piece lengths shorter than a page, across pages and links' worth of frames, and for every channel count the
// tool meets.
TEST_F(track_decoder_test, a_track_read_in_pieces_from_its_seeks_is_its_whole_decode)
{
    struct row {
        const char* name;
        int channels;
        long rate;
        std::int64_t frames;
    };
    const row rows[] = {
        {"mono 22050", 1, 22050, 50000},
        {"stereo 44100", 2, 44100, 70000},
        {"four channels 48000", 4, 48000, 30000},
        {"eight channels 8000", 8, 8000, 20000},
    };
    for (const row& r : rows) {
        const memory_stream source = stream_of(fixtures::encode_tone(r.channels, r.rate, r.frames, r.channels));
        const decode_outcome whole = decode_source(source);
        ASSERT_TRUE(whole.converted) << r.name;
        for (const std::int64_t piece_frames : {std::int64_t{1000}, std::int64_t{4096}, std::int64_t{16385}}) {
            std::string pieces;
            for (std::int64_t first = 0; first < r.frames; first += piece_frames) {
                track_decoder decoder;
                ASSERT_EQ(decoder.open(source), open_result::opened) << r.name;
                ASSERT_TRUE(read_span(decoder, first, std::min(r.frames, first + piece_frames), pieces))
                    << r.name << ", piece at " << first;
            }
            EXPECT_TRUE(pieces == whole.written) << r.name << ", pieces of " << piece_frames;
        }
    }
}

// A seek past the end, or of a decoder that never opened, is refused rather than standing somewhere else.
TEST_F(track_decoder_test, a_seek_that_cannot_stand_at_its_frame_is_refused)
{
    const memory_stream source = stream_of(fixtures::encode_tone(2, 44100, 20000));
    track_decoder decoder;
    EXPECT_FALSE(decoder.seek(0)) << "not opened";
    ASSERT_EQ(decoder.open(source), open_result::opened);
    EXPECT_FALSE(decoder.seek(20001));
    EXPECT_FALSE(decoder.seek(-1));
    EXPECT_TRUE(decoder.seek(19999));
}

const unsigned char* bytes_of(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Stereo streams paged as encoders rarely page them, on full pages so that the first granule position lies
// past 200,000 frames: the first audio packet split across the first two audio pages (the first holds only
// its first 255 bytes, granule position -1), alone and with a start trim; and one packet per page.
struct paged_track {
    const char* name;
    std::string ogg;
};

std::vector<paged_track> paged_tracks()
{
    constexpr std::int64_t frames = 320000;
    std::vector<fixtures::frame_span> silence = {{4000, 14000}, {170000, 120000}};
    for (std::int64_t joint = 32768; joint < frames; joint += 32768) {
        silence.push_back({joint - 1000, 13000});
    }
    const std::string encoded = fixtures::encode_noise_with_silence(2, 44100, frames, silence, 3);
    // The encoder's first two packets are short blocks of fewer than 256 bytes; the stream begins at the third.
    const struct {
        const char* name;
        fixtures::page_layout layout;
    } rows[] = {
        {"first packet split", {2, 255, 0, 0, -1}},
        {"first packet split, start trimmed", {2, 255, 0, 1000, -1}},
        {"one packet per page, first packet split, end trimmed", {2, 255, 1, 0, 300}},
    };
    std::vector<paged_track> tracks;
    for (const auto& row : rows) {
        tracks.push_back({row.name, fixtures::repaginate(encoded, row.layout).value()});
    }
    return tracks;
}

TEST(track_decoder_seek_test, a_seek_to_every_piece_start_gives_the_whole_decodes_frames)
{
    for (const paged_track& track : paged_tracks()) {
        SCOPED_TRACE(track.name);
        ASSERT_TRUE(scan_is_clean(bytes_of(track.ogg), track.ogg.size()));
        const std::vector<fixtures::ogg_page_span> pages = fixtures::list_pages(track.ogg);
        ASSERT_EQ(pages[fixtures::header_pages(track.ogg)].granule, -1) << "the first audio packet is split";
        track_decoder whole;
        ASSERT_EQ(whole.open(bytes_of(track.ogg), track.ogg.size()), open_result::opened);
        std::string pcm(whole.pcm_length(), '\0');
        ASSERT_EQ(whole.read_pcm(pcm.data(), whole.pcm_length()), read_result::filled);
        const std::int64_t frames = whole.frames();
        const std::size_t frame_bytes = whole.frame_bytes();
        for (const std::int64_t piece : {1000, 4096, 8192, 32768, 65536}) {
            std::size_t wrong = 0;
            std::int64_t first_wrong = -1;
            for (std::int64_t start = piece; start < frames; start += piece) {
                track_decoder decoder;
                ASSERT_EQ(decoder.open(bytes_of(track.ogg), track.ogg.size()), open_result::opened);
                const std::int64_t length = std::min<std::int64_t>(piece + 8192, frames - start);
                std::string got(static_cast<std::size_t>(length) * frame_bytes, '\0');
                const bool right = decoder.seek(start) &&
                                   decoder.read_pcm(got.data(), static_cast<std::uint32_t>(got.size())) ==
                                       read_result::filled &&
                                   pcm.compare(static_cast<std::size_t>(start) * frame_bytes, got.size(), got) == 0;
                if (!right && wrong++ == 0) {
                    first_wrong = start;
                }
            }
            EXPECT_EQ(wrong, 0u) << "pieces of " << piece << " frames, the first wrong at frame " << first_wrong;
        }
    }
}

// Every layout the page writer makes (a first packet split or whole, full pages or few packets each, start and
// end trims) of a noisy stereo track and a mono tone: the scan finds each clean, and a seek to frames spread over
// the track, right after the first pages included, lands and reads the whole decode's frames.
TEST(track_decoder_seek_test, every_layout_seeks_exactly_wherever_the_target_lies)
{
    const std::string encodings[] = {
        fixtures::encode_noise_with_silence(2, 44100, 60000, {{20000, 5000}}, 5),
        fixtures::encode_tone(1, 8000, 20000, 6),
    };
    std::size_t streams = 0;
    for (const std::string& encoded : encodings) {
        for (const std::size_t split : {0, 255}) {
            for (const std::size_t packets_per_page : {0, 1, 7}) {
                for (const std::int64_t start_trim : {std::int64_t{0}, INT64_MAX}) {
                    for (const std::int64_t end_trim : {std::int64_t{-1}, INT64_MAX}) {
                        const fixtures::page_layout layout{2, split, packets_per_page, start_trim, end_trim};
                        const std::string ogg = fixtures::repaginate(encoded, layout).value();
                        SCOPED_TRACE("split " + std::to_string(split) + ", packets per page " +
                                     std::to_string(packets_per_page) + ", trims " + std::to_string(start_trim) +
                                     " and " + std::to_string(end_trim));
                        ASSERT_TRUE(scan_is_clean(bytes_of(ogg), ogg.size()));
                        ++streams;
                        track_decoder whole;
                        ASSERT_EQ(whole.open(bytes_of(ogg), ogg.size()), open_result::opened);
                        std::string pcm(whole.pcm_length(), '\0');
                        ASSERT_EQ(whole.read_pcm(pcm.data(), whole.pcm_length()), read_result::filled);
                        const std::int64_t frames = whole.frames();
                        const std::size_t frame_bytes = whole.frame_bytes();
                        for (std::int64_t near = 1; near < frames; near += frames / 13 + 1) {
                            for (const std::int64_t target : {near, near + 127, near + 1023}) {
                                if (target >= frames) {
                                    continue;
                                }
                                track_decoder decoder;
                                ASSERT_EQ(decoder.open(bytes_of(ogg), ogg.size()), open_result::opened);
                                ASSERT_TRUE(decoder.seek(target)) << "frame " << target;
                                std::string got(static_cast<std::size_t>(std::min<std::int64_t>(2048, frames - target)) *
                                                    frame_bytes,
                                                '\0');
                                ASSERT_EQ(decoder.read_pcm(got.data(), static_cast<std::uint32_t>(got.size())),
                                          read_result::filled);
                                EXPECT_TRUE(pcm.compare(static_cast<std::size_t>(target) * frame_bytes, got.size(), got) == 0)
                                    << "frame " << target;
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(streams, 48u);
}

// A track followed by megabytes of zero bytes, opened as the conversion opens it (up to the end of its last
// page): the library reads the same bytes as without them and gives the same PCM, so that what the junk costs
// is the page walk alone, one pass over it.
TEST(trailing_junk_test, the_library_reads_the_same_bytes_whatever_junk_follows_the_last_page)
{
    const std::string track = fixtures::encode_tone(2, 44100, 13230, 4);
    std::uint64_t plain_read = 0;
    std::string plain_pcm;
    for (const std::size_t junk_mib : {0, 16, 64, 256}) {
        SCOPED_TRACE(std::to_string(junk_mib) + " MiB of zeros");
        std::string entry = track;
        entry.append(junk_mib << 20, '\0');
        const std::size_t end = find_stream_end(bytes_of(entry), entry.size());
        EXPECT_EQ(end, track.size());
        track_decoder decoder;
        ASSERT_EQ(decoder.open(bytes_of(entry), end), open_result::opened);
        std::string pcm(decoder.pcm_length(), '\0');
        ASSERT_EQ(decoder.read_pcm(pcm.data(), decoder.pcm_length()), read_result::filled);
        if (junk_mib == 0) {
            plain_read = decoder.bytes_read();
            plain_pcm = pcm;
            EXPECT_LE(plain_read, 4 * track.size()) << "the open, its search for the last page and the decode";
        } else {
            EXPECT_EQ(decoder.bytes_read(), plain_read);
            EXPECT_TRUE(pcm == plain_pcm);
        }
    }
}

TEST(pcm_length_test, is_computed_in_64_bits_and_refused_from_2_to_the_31)
{
    struct row {
        const char* name;
        int channels;
        std::int64_t frames;
        bool accepted;
        std::uint32_t length;
    };
    const row rows[] = {
        {"no frames", 2, 0, true, 0},
        {"stereo", 2, 10, true, 40},
        {"largest mono", 1, (std::int64_t{1} << 30) - 1, true, 0x7FFFFFFE},
        {"2^31 bytes", 1, std::int64_t{1} << 30, false, 0},
        {"stereo wrapping to 40 in 32 bits", 2, (std::int64_t{1} << 30) + 10, false, 0},
        {"largest total, most channels", 255, INT64_MAX, false, 0},
        {"no channels", 0, 10, false, 0},
        {"negative total (vorbisfile's error)", 2, -131, false, 0},
    };
    for (const row& r : rows) {
        std::uint32_t length = untouched;
        EXPECT_EQ(compute_pcm_length(r.channels, r.frames, length), r.accepted) << r.name;
        EXPECT_EQ(length, r.accepted ? r.length : untouched) << r.name;
    }
}

// An archive of the entries in a scratch folder, open in reader.
struct open_archive_file {
    explicit open_archive_file(const std::vector<fixtures::fixture_entry>& entries)
        : bytes(fixtures::make_archive(entries, header_scheme::stepped_key))
    {
        fixtures::write_file(folder.file("th105b.dat"), bytes);
        opened = static_cast<bool>(open_archive(reader, folder.file("th105b.dat")));
    }
    ~open_archive_file() { close_archive(reader); }

    fixtures::scratch_folder folder;
    std::string bytes;
    archive_reader reader;
    bool opened = false;
};

void expect_stdio_contract(stream_bytes& stream, const std::string& name)
{
    SCOPED_TRACE(name);
    stream_source held{stream};
    void* source = &held;

    EXPECT_EQ(stream_seek(source, 0, SEEK_END), 0);
    EXPECT_EQ(stream_tell(source), 10) << "seek to the end, then tell: the byte length";

    ASSERT_EQ(stream_seek(source, 4, SEEK_SET), 0);
    EXPECT_EQ(stream_seek(source, 7, SEEK_CUR), -1) << "past the end";
    EXPECT_EQ(stream_seek(source, -5, SEEK_CUR), -1) << "before the start";
    EXPECT_EQ(stream_seek(source, 0, 7), -1) << "unknown whence";
    EXPECT_EQ(stream.tell(), 4u) << "a refused seek keeps the position";

    ASSERT_EQ(stream_seek(source, -3, SEEK_END), 0);
    char buffer[8] = {};
    EXPECT_EQ(stream_read(buffer, 2, 4, source), 1u) << "3 bytes left hold one whole element of 2";
    EXPECT_EQ(stream_read(buffer, 1, 4, source), 0u) << "at the end";
    EXPECT_EQ(stream_tell(source), -1) << "after a short read";
    EXPECT_EQ(stream_close(source), 0);

    EXPECT_EQ(stream_seek(source, 0, SEEK_SET), 0);
    EXPECT_EQ(stream_tell(source), 0);
    EXPECT_EQ(stream_read(buffer, 1, 4, source), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(stream_tell(source), 4);
    EXPECT_FALSE(stream.failed());
}

TEST(stream_callbacks_test, follow_the_stdio_contract_in_memory_and_over_the_archive)
{
    const std::string bytes = "0123456789";
    memory_bytes memory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    expect_stdio_contract(memory, "in memory");
    const open_archive_file archive({{"a.ogg", bytes + "after"}});
    ASSERT_TRUE(archive.opened);
    archive_bytes entry(archive.reader, 0, bytes.size());
    expect_stdio_contract(entry, "the first 10 bytes of an archive entry");
}

// A track read through the archive file (its read-ahead buffer refilled many times, seeks back and forth) decodes
// to the bytes of its decode in memory, whole and from every piece's seek.
TEST(archive_decoder_test, a_track_read_through_the_archive_decodes_as_in_memory)
{
    const std::vector<fixtures::fixture_entry> entries = {
        {"a.ogg", fixtures::encode_tone(1, 8000, 3000, 1)},
        {"b.ogg", fixtures::encode_tone(2, 44100, 200000, 2)},
        {"c.ogg", fixtures::chain_links(fixtures::encode_tone(2, 22050, 30000, 3), fixtures::encode_tone(2, 8000, 9000, 4))},
    };
    const open_archive_file archive(entries);
    ASSERT_TRUE(archive.opened);
    for (std::size_t n = 0; n < entries.size(); ++n) {
        SCOPED_TRACE(entries[n].name);
        const std::string& ogg = entries[n].data;
        track_decoder memory;
        ASSERT_EQ(memory.open(bytes_of(ogg), ogg.size()), open_result::opened);
        std::string pcm(memory.pcm_length(), '\0');
        ASSERT_EQ(memory.read_pcm(pcm.data(), memory.pcm_length()), read_result::filled);

        track_decoder through;
        ASSERT_EQ(through.open(archive.reader, n, ogg.size()), open_result::opened);
        EXPECT_EQ(through.pcm_length(), memory.pcm_length());
        EXPECT_EQ(through.links(), memory.links());
        std::string got(through.pcm_length(), '\0');
        ASSERT_EQ(through.read_pcm(got.data(), through.pcm_length()), read_result::filled);
        EXPECT_TRUE(got == pcm) << "the whole decode";

        stream_shape shape;
        if (memory.links() != 1 || !scan_stream(bytes_of(ogg), ogg.size(), shape)) {
            continue;
        }
        const std::size_t frame_bytes = memory.frame_bytes();
        for (const std::int64_t start : {shape.frames / 5, shape.frames / 2, shape.frames - 100}) {
            track_decoder piece;
            ASSERT_EQ(piece.open(archive.reader, n, ogg.size()), open_result::opened);
            ASSERT_TRUE(piece.seek(start, shape.seek_floor)) << "frame " << start;
            std::string part(static_cast<std::size_t>(std::min<std::int64_t>(5000, shape.frames - start)) * frame_bytes,
                             '\0');
            ASSERT_EQ(piece.read_pcm(part.data(), static_cast<std::uint32_t>(part.size())), read_result::filled);
            EXPECT_TRUE(pcm.compare(static_cast<std::size_t>(start) * frame_bytes, part.size(), part) == 0)
                << "from frame " << start;
        }
    }
}

// The archive file ends inside the entry: the open or the read that meets the end fails as a failed read of the
// archive, never as a stream that vorbisfile took to be shorter.
TEST(archive_decoder_test, a_file_that_ends_inside_the_entry_fails_the_read)
{
    const std::string ogg = fixtures::encode_noise_with_silence(2, 44100, 1500000, {}, 5, 0.9f);
    ASSERT_GT(ogg.size(), 4 * archive_read_ahead_bytes) << "the decode reads on after the open";
    open_archive_file archive({{"a.ogg", ogg}});
    ASSERT_TRUE(archive.opened);
    track_decoder whole;
    ASSERT_EQ(whole.open(archive.reader, 0, ogg.size()), open_result::opened);
    std::string pcm(whole.pcm_length(), '\0');
    // The file loses the entry's second half under the open decoder.
    const std::size_t entry_end = archive.bytes.size();
    ASSERT_EQ(truncate(archive.folder.file("th105b.dat").c_str(), static_cast<off_t>(entry_end - ogg.size() / 2)), 0);
    EXPECT_EQ(whole.read_pcm(pcm.data(), whole.pcm_length()), read_result::read_failed);
    EXPECT_TRUE(whole.read_failed());
    EXPECT_EQ(fault_of(read_result::read_failed), track_fault::archive_read);

    track_decoder reopened;
    const open_result opened = reopened.open(archive.reader, 0, ogg.size());
    EXPECT_EQ(opened, open_result::read_failed) << "vorbisfile's open looks for the last page at the end";
    EXPECT_EQ(reopened.read_error(), 0) << "a file that ends too soon";
}

}  // namespace
}  // namespace kelvane
