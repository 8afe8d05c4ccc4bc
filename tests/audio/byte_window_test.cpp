// The walks over an archive entry read through a window as they go: a window far smaller than the entry finds what
// the same walks find in memory, and a file cut under the window fails it.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "audio/byte_window.h"
#include "audio/decoder_estimate.h"
#include "audio/ogg_pages.h"
#include "audio/stream_scan.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/ogg_pagination.h"
#include "tools/fixtures/scratch_folder.h"
#include "tools/fixtures/vorbis_encoder.h"

namespace kelvane {
namespace {

// Points into the string without copying, so the string has to outlive the window built on it and
// stay unchanged.
const unsigned char* bytes_of(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// What the walks before a decode find: the estimate, the stream's end and the scan.
struct walks {
    decoder_estimate estimate;
    std::size_t end = 0;
    bool clean = false;
    stream_shape shape;
};

// The scan takes the end that find_stream_end found, so those two keep this order. One window
// serves all the walks in turn, which makes each of them depend on it delivering the right bytes
// after the earlier ones have moved it.
walks walk(byte_window& window)
{
    walks found;
    found.estimate = estimate_decoder_memory(window);
    found.end = find_stream_end(window);
    found.clean = scan_stream(window, found.end, found.shape);
    return found;
}

// The walk over memory supplies the expected values, so no numbers are written down here; name
// tells which row differs.
void expect_same(const walks& through, const walks& memory, const std::string& name)
{
    EXPECT_EQ(through.estimate.kind, memory.estimate.kind) << name;
    EXPECT_EQ(through.estimate.headers_whole, memory.estimate.headers_whole) << name;
    EXPECT_EQ(through.estimate.heap_bytes, memory.estimate.heap_bytes) << name;
    EXPECT_EQ(through.estimate.stack_bytes, memory.estimate.stack_bytes) << name;
    EXPECT_EQ(through.estimate.stream_end_known, memory.estimate.stream_end_known) << name;
    EXPECT_EQ(through.estimate.stream_end, memory.estimate.stream_end) << name;
    EXPECT_EQ(through.end, memory.end) << name;
    EXPECT_EQ(through.clean, memory.clean) << name;
    EXPECT_EQ(through.shape.frames, memory.shape.frames) << name;
    EXPECT_EQ(through.shape.seek_floor, memory.shape.seek_floor) << name;
}

TEST(byte_window_test, walks_through_a_small_window_find_what_they_find_in_memory)
{
    // Noisy stereo at a high quality: several windows of the least size per stream.
    const std::string noise = fixtures::encode_noise_with_silence(2, 44100, 441000, {}, 1, 0.9f);
    const std::string other = fixtures::encode_noise_with_silence(1, 22050, 200000, {}, 2, 0.9f);
    // Makes sure the window has to move: a stream that fitted into it would test nothing beyond
    // the in-memory case.
    ASSERT_GT(noise.size(), 6 * least_window_bytes);
    // False capture patterns: "OggS" with a header that claims more than the data holds, and runs of 'O'.
    std::string false_captures;
    for (int i = 0; i < 3000; ++i) {
        // The 22 zeros fill the page header up to its segment count, here 0x10. The next 16 bytes
        // are then read as segment sizes, each 'O' being 79, so the header announces 16 * 79 =
        // 1264 bytes of body although the next false capture comes after 67 bytes in all.
        false_captures += "OggS" + std::string(22, '\0') + std::string(1, '\x10') + std::string(40, 'O');
    }
    fixtures::page_layout one_per_page;
    one_per_page.packets_per_page = 1;
    fixtures::page_layout split_first;
    // A segment size of 255 means that the packet goes on, so a piece that ends at a page's end
    // must be a multiple of 255; this is the smallest.
    split_first.first_packet_split = 255;
    split_first.start_trim = 100;
    split_first.end_trim = 50;
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"a stream in full pages", noise},
        {"one packet per page", fixtures::repaginate(noise, one_per_page).value_or("")},
        {"a split first packet and trims", fixtures::repaginate(noise, split_first).value_or("")},
        {"false captures before and after it", false_captures + noise + false_captures},
        {"zeros after it", noise + std::string(5 * least_window_bytes, '\0')},
        {"a chain of two links", fixtures::chain_links(noise, other)},
        {"a link that comes back", noise + other + noise},
        {"a page cut short at the end", noise.substr(0, noise.size() - 1000)},
    };
    std::vector<fixtures::fixture_entry> entries;
    for (const auto& r : rows) {
        // A repagination that failed arrives here as an empty string and stops the test with its
        // row's name.
        ASSERT_FALSE(r.bytes.empty()) << r.name;
        entries.push_back({r.name, r.bytes});
    }
    const fixtures::scratch_folder folder;
    fixtures::write_file(folder.file("th105b.dat"), fixtures::make_archive(entries, header_scheme::twister));
    archive_reader reader;
    ASSERT_TRUE(open_archive(reader, folder.file("th105b.dat")));
    // Entries were added in the order of rows, so one index serves both the archive and the bytes
    // expected from it.
    for (std::size_t position = 0; position < std::size(rows); ++position) {
        const std::string& bytes = rows[position].bytes;
        byte_window in_memory(bytes_of(bytes), bytes.size());
        byte_window through(reader, position, least_window_bytes);
        // A window that quietly took a larger buffer would weaken the comparison.
        ASSERT_EQ(through.capacity(), least_window_bytes);
        const walks memory = walk(in_memory);
        expect_same(walk(through), memory, rows[position].name);
        EXPECT_FALSE(through.failed()) << rows[position].name;
        // Without this, two walks that both gave up on a stream would agree and pass.
        EXPECT_EQ(memory.estimate.kind, estimate_kind::known) << rows[position].name;
    }
}

TEST(byte_window_test, a_file_cut_under_the_window_fails_it_where_the_bytes_end)
{
    const std::string noise = fixtures::encode_noise_with_silence(2, 44100, 200000, {}, 1, 0.9f);
    const fixtures::scratch_folder folder;
    const std::string archive = fixtures::make_archive({{"bgm.ogg", noise}}, header_scheme::twister);
    fixtures::write_file(folder.file("th105b.dat"), archive);
    archive_reader reader;
    ASSERT_TRUE(open_archive(reader, folder.file("th105b.dat")));
    // The file keeps the entry's first half under the open reader.
    const std::size_t kept = noise.size() / 2;
    // The archive holds one entry and its data comes last, so archive.size() - noise.size() is
    // where the data starts; adding kept leaves exactly the first half.
    ASSERT_EQ(truncate(folder.file("th105b.dat").c_str(), static_cast<off_t>(archive.size() - noise.size() + kept)), 0);
    byte_window window(reader, 0, least_window_bytes);
    (void)walk(window);
    EXPECT_TRUE(window.failed());
    EXPECT_EQ(window.error(), 0) << "a file that ends too soon names no reason";
    // After the failure the window's size is no more than the bytes that are really there, so the
    // walks end within them.
    EXPECT_LE(window.size(), kept);
    // Unlike a short read in extract_entry, which marks the reader as failed, a short read through
    // the window is reported by the window alone.
    EXPECT_FALSE(reader.failed) << "the reader's failure is its owner's to record";
}

}  // namespace
}  // namespace kelvane
