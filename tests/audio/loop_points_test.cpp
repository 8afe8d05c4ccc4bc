// read_loop_points over loop-point entries built in code: the layouts it accepts, the ones it refuses, and the
// bounds of its RIFF walk against crafted sizes and short entries.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "audio/loop_points.h"
#include "tools/fixtures/riff_writer.h"
#include "tests/support/stream_of.h"

namespace kelvane {
namespace {

using fixtures::cue_payload;
using fixtures::ltxt_payload;
using fixtures::make_loop_entry;
using fixtures::riff_chunk;
using fixtures::riff_chunk_claiming;
using fixtures::riff_list;

using test_support::stream_of;

// Neither value is a multiple of four, while the points read back are frame counts times four (100
// gives 400), so these cannot be mistaken for something read from an entry.
const loop_points defaults{7, 9};

// The id ends in a space because a RIFF chunk id is four bytes long.
const std::string cue = riff_chunk("cue ", cue_payload(100));
const std::string adtl = riff_list("LIST", "adtl", riff_chunk("ltxt", ltxt_payload(200)));

std::string sfpl(const std::string& chunks)
{
    return riff_list("RIFF", "SFPL", chunks);
}

// count must not exceed the size: the subtraction is unsigned and would wrap, and substr would
// then hand back the bytes uncut.
std::string without_tail(const std::string& bytes, std::size_t count)
{
    return bytes.substr(0, bytes.size() - count);
}

TEST(loop_points_test, entries_give_their_points_or_leave_the_defaults)
{
    struct row {
        const char* name;
        std::string entry;
        std::optional<loop_points> read;  // empty when the entry is refused
        long length_change = 0;           // the length given, against the entry's size
    };
    // In the cuts, 12 is the form's header (id, size, type) and 8 a chunk's id and size, so 12 + 8
    // + 10 stops ten bytes into the cue data. The odd size near 2^32 makes a step of 8 +
    // 0xFFFFFFFF + 1 = 2^32 + 8 bytes; a 32-bit walk would land just past the junk header, on the
    // good cue, and accept the entry. Sizes of 2 and 3 are less than the four bytes of the type,
    // and would wrap if those were subtracted unchecked.
    const row rows[] = {
        {"100 and 200 frames", make_loop_entry(100, 200), loop_points{400, 800}},
        {"chunks before cue skipped, pad byte included",
         sfpl(riff_chunk("junk", "odd") + riff_chunk("fact", "four") + cue + adtl), loop_points{400, 800}},
        {"another form before SFPL", riff_list("RIFF", "WAVE", riff_chunk("data", "ab")) + sfpl(cue + adtl),
         loop_points{400, 800}},
        {"list after the form, at the top level", sfpl(cue) + adtl, loop_points{400, 800}},
        {"products wrap modulo 2^32", make_loop_entry(0x40000001u, 0xFFFFFFFFu), loop_points{4, 0xFFFFFFFCu}},
        {"form size running past the bytes",
         riff_chunk_claiming("RIFF", 0xFFFFFF00u, "SFPL" + cue + adtl), loop_points{400, 800}},
        {"length past the stream's end is cut to it", make_loop_entry(100, 200), loop_points{400, 800}, 64},
        {"list before cue", sfpl(adtl + cue), std::nullopt},
        {"no SFPL form", riff_list("RIFF", "WAVE", cue + adtl), std::nullopt},
        {"cue of two points (52 bytes)",
         sfpl(riff_chunk("cue ", cue_payload(100) + std::string(24, '\0')) + adtl), std::nullopt},
        {"only the first cue counts",
         sfpl(riff_chunk("cue ", cue_payload(100) + std::string(24, '\0')) + cue + adtl), std::nullopt},
        {"ltxt of 21 bytes",
         sfpl(cue + riff_list("LIST", "adtl", riff_chunk("ltxt", ltxt_payload(200) + "x"))), std::nullopt},
        {"no ltxt in the list", sfpl(cue + riff_list("LIST", "adtl", riff_chunk("labl", "name"))), std::nullopt},
        {"cut inside the cue data", make_loop_entry(100, 200).substr(0, 12 + 8 + 10), std::nullopt},
        {"ends right after the cue header", make_loop_entry(100, 200).substr(0, 12 + 8), std::nullopt},
        {"ends inside the ltxt data", without_tail(make_loop_entry(100, 200), 5), std::nullopt},
        {"length one byte short of the entry", make_loop_entry(100, 200), std::nullopt, -1},
        {"empty", "", std::nullopt},
        // 8 + 0xFFFFFFF8 is 2^32: a 32-bit walk would land on the same header again, for ever.
        {"size that wraps a 32-bit walk onto itself",
         sfpl(riff_chunk_claiming("junk", 0xFFFFFFF8u, "") + cue + adtl), std::nullopt},
        {"odd size near 2^32, pad byte included", sfpl(riff_chunk_claiming("junk", 0xFFFFFFFFu, "") + cue + adtl),
         std::nullopt},
        {"form size below its type leaves nothing inside", riff_chunk_claiming("RIFF", 2, "SFPL" + cue + adtl),
         std::nullopt},
        {"list size below its type leaves nothing inside",
         sfpl(cue + riff_chunk_claiming("LIST", 3, "adtl" + riff_chunk("ltxt", ltxt_payload(200)))), std::nullopt},
    };
    for (const row& r : rows) {
        const memory_stream source = stream_of(r.entry);
        // The stream keeps the row's whole entry; only the length handed over moves, to 64 bytes
        // past the end or one byte short of it.
        const auto length = static_cast<std::uint32_t>(static_cast<long>(r.entry.size()) + r.length_change);
        // Set afresh for each row, so that a refused entry is seen to leave both fields alone,
        // whatever the row before it read.
        loop_points points = defaults;
        EXPECT_EQ(read_loop_points(source, length, points), r.read.has_value()) << r.name;
        const loop_points expected = r.read.value_or(defaults);
        EXPECT_EQ(points.intro_bytes, expected.intro_bytes) << r.name;
        EXPECT_EQ(points.loop_bytes, expected.loop_bytes) << r.name;
    }
}

TEST(loop_points_test, every_proper_prefix_of_an_entry_is_refused)
{
    const std::string entry = make_loop_entry(100, 200);
    // The stream holds the whole entry throughout, so the bytes past each length are there to be
    // read; only the length argument keeps the reader out of them.
    const memory_stream source = stream_of(entry);
    for (std::size_t length = 0; length < entry.size(); ++length) {
        loop_points points = defaults;
        EXPECT_FALSE(read_loop_points(source, static_cast<std::uint32_t>(length), points)) << "length " << length;
        // A reader that stored the intro before it had found the loop would fail here on the
        // longer prefixes.
        EXPECT_EQ(points.intro_bytes, defaults.intro_bytes) << "length " << length;
    }
    // The full length is accepted, so the refusals above come from the length and not from the
    // entry.
    loop_points points = defaults;
    EXPECT_TRUE(read_loop_points(source, static_cast<std::uint32_t>(entry.size()), points));
}

}  // namespace
}  // namespace kelvane
