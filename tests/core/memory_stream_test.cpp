// memory_stream: appends, short reads, refused seeks, the error state and the contiguous view.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/memory_stream.h"
#include "tests/support/stream_of.h"

namespace kelvane {
namespace {

using test_support::stream_of;

TEST(memory_stream_test, appends_stay_one_contiguous_block)
{
    memory_stream stream;
    stream.append("abc", 3);
    stream.append("", 0);
    // extend(2) lengthens the stream by two bytes and returns where they begin, so the caller
    // fills them in place. The total is 3 + 0 + 2 + 3 = 8.
    std::memcpy(stream.extend(2), "de", 2);
    stream.append("fgh", 3);
    ASSERT_EQ(stream.size(), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.data()), stream.size()), "abcdefgh");
    stream.truncate(4);
    EXPECT_EQ(stream.size(), 4u);
}

TEST(memory_stream_test, short_read_sets_error_and_blocks_reads_until_cleared)
{
    memory_stream stream = stream_of("hello");
    char out[8] = {};
    EXPECT_EQ(stream.read(out, 3), 3u);
    EXPECT_FALSE(stream.has_error());
    // Five bytes are asked for with two left: the read still delivers those two, leaves the
    // position at the end and sets the error state.
    EXPECT_EQ(stream.read(out, 5), 2u);
    EXPECT_EQ(std::string(out, 2), "lo");
    EXPECT_TRUE(stream.has_error());
    EXPECT_EQ(stream.tell(), 5u);

    // The seek succeeds while the error is set but does not clear it, so the next read returns 0
    // with five bytes ahead of it.
    ASSERT_TRUE(stream.seek(0, memory_stream::origin::start));
    EXPECT_EQ(stream.read(out, 1), 0u) << "a read delivers nothing while the error state is set";
    stream.clear_error();
    EXPECT_EQ(stream.read(out, 1), 1u);
    // Getting 'h' rather than 'e' shows that the blocked read did not move the position.
    EXPECT_EQ(out[0], 'h');
}

TEST(memory_stream_test, seeks_within_bounds_move_and_others_are_refused)
{
    struct row {
        const char* name;
        std::int64_t offset;
        memory_stream::origin from;
        bool accepted;
        std::size_t position_after;
    };
    // From position 2 of 5 bytes, targets 0 to 5 are accepted, the end included: current -3 gives
    // -1 and is refused. The last two rows are extremes: INT64_MIN cannot be negated, and 2 +
    // INT64_MAX overflows.
    const row rows[] = {
        {"start 0", 0, memory_stream::origin::start, true, 0},
        {"start to end", 5, memory_stream::origin::start, true, 5},
        {"start past end", 6, memory_stream::origin::start, false, 2},
        {"start before 0", -1, memory_stream::origin::start, false, 2},
        {"current +3", 3, memory_stream::origin::current, true, 5},
        {"current -2", -2, memory_stream::origin::current, true, 0},
        {"current -3", -3, memory_stream::origin::current, false, 2},
        {"end 0", 0, memory_stream::origin::end, true, 5},
        {"end -5", -5, memory_stream::origin::end, true, 0},
        {"end +1", 1, memory_stream::origin::end, false, 2},
        {"huge negative", INT64_MIN, memory_stream::origin::end, false, 2},
        {"huge positive", INT64_MAX, memory_stream::origin::current, false, 2},
    };
    for (const row& r : rows) {
        // Each row needs its own stream, because a refused seek leaves the error state set.
        memory_stream stream = stream_of("hello");
        ASSERT_TRUE(stream.seek(2, memory_stream::origin::start));
        EXPECT_EQ(stream.seek(r.offset, r.from), r.accepted) << r.name;
        EXPECT_EQ(stream.has_error(), !r.accepted) << r.name;
        EXPECT_EQ(stream.tell(), r.position_after) << r.name;
    }
}

TEST(memory_stream_test, empty_stream_reads_nothing_and_seeks_only_to_zero)
{
    memory_stream stream;
    char out[1];
    EXPECT_TRUE(stream.seek(0, memory_stream::origin::end));
    // This must come before the one-byte read, which sets the error state.
    EXPECT_EQ(stream.read(out, 0), 0u);
    EXPECT_FALSE(stream.has_error()) << "a read of 0 bytes is not short";
    EXPECT_EQ(stream.read(out, 1), 0u);
    EXPECT_TRUE(stream.has_error());
}

}  // namespace
}  // namespace kelvane
