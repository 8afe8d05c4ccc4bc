// pcm_buffer: storage reused across tracks, with the resident part cut back to the current track.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "audio/pcm_buffer.h"

namespace kelvane {
namespace {

// The number of resident pages in [start, start + length).
std::size_t resident_pages(char* start, std::size_t length)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // mincore writes one byte per page and counts a partial last page, hence the rounding up;
    // start must lie on a page boundary or the call fails.
    std::vector<unsigned char> flags((length + page - 1) / page);
    EXPECT_EQ(mincore(start, length, flags.data()), 0);
    std::size_t resident = 0;
    for (const unsigned char flag : flags) {
        // The lowest bit tells whether the page is resident; the other bits are reserved.
        resident += flag & 1u;
    }
    return resident;
}

TEST(pcm_buffer_test, a_shorter_track_reuses_the_storage_and_gives_back_the_rest)
{
    constexpr std::size_t mib = std::size_t{1} << 20;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    pcm_buffer buffer;
    char* first = buffer.reserve(8 * mib);
    ASSERT_NE(first, nullptr);
    // Writing makes the pages resident, without which the zero count below would prove nothing.
    std::memset(first, 0x5A, 8 * mib);

    // One byte past 1 MiB needs one more page: with 4096-byte pages 257 stay, and the other 1791
    // of the 2048 must be gone.
    char* second = buffer.reserve(mib + 1);
    EXPECT_EQ(second, first) << "a shorter track takes the same storage";
    EXPECT_EQ(second[mib], 0x5A) << "its pages stayed";
    EXPECT_EQ(resident_pages(first + mib + page, 8 * mib - mib - page), 0u) << "the pages past it went back";

    char* third = buffer.reserve(16 * mib);
    ASSERT_NE(third, nullptr);
    std::memset(third, 1, 16 * mib);
    EXPECT_NE(buffer.reserve(0), nullptr) << "a track of no bytes still gets storage";
}

TEST(pcm_buffer_test, a_length_whose_rounding_to_pages_overflows_is_refused)
{
    pcm_buffer buffer;
    ASSERT_NE(buffer.reserve(1), nullptr);
    // With 4096-byte pages, adding 4095 to round up wraps to 3994, which rounds down to no pages
    // at all, so an unchecked size would look tiny.
    EXPECT_EQ(buffer.reserve(SIZE_MAX - 100), nullptr);
    EXPECT_EQ(buffer.reserve(SIZE_MAX), nullptr);
    EXPECT_NE(buffer.reserve(4096), nullptr) << "the storage is still usable after a refusal";
}

}  // namespace
}  // namespace kelvane
