// The decoder's memory: a track that claims a huge length is read through a worker's buffer, never one of its
// claimed length, so memory stays in proportion to the data the track really holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>
#include <sys/resource.h>

#include "core/memory_stream.h"
#include "audio/track_decoder.h"
#include "tools/fixtures/vorbis_encoder.h"

namespace kelvane {
namespace {

long peak_resident_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(decoder_memory_test, a_claimed_length_near_2_gib_stays_unresident_beyond_the_decoded_data)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer makes the shadow of the whole buffer resident (an eighth of it)";
#endif
    // 40000 real frames of stereo; the last granule claims 2^29 - 1, a buffer of 2^31 - 4 bytes.
    const std::string track =
        fixtures::set_last_granule(fixtures::encode_tone(2, 8000, 40000), (std::int64_t{1} << 29) - 1);
    memory_stream source;
    source.append(track.data(), track.size());
    track_decoder decoder;
    ASSERT_EQ(decoder.open(source), open_result::opened);
    EXPECT_EQ(decoder.pcm_length(), 0x7FFFFFFCu);
    std::vector<char> buffer(std::size_t{512} << 10);
    read_result read = read_result::filled;
    for (std::uint32_t left = decoder.pcm_length(); left != 0 && read == read_result::filled;) {
        const auto step = static_cast<std::uint32_t>(std::min<std::size_t>(left, buffer.size()));
        read = decoder.read_pcm(buffer.data(), step);
        left -= step;
    }
    EXPECT_EQ(read, read_result::damaged) << "the stream ends long before its claimed length";
    // The real data is 160 kB of PCM; a buffer touched whole would be 2 GiB.
    EXPECT_LT(peak_resident_kib(), 128 * 1024);
}

}  // namespace
}  // namespace kelvane
