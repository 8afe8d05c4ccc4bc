// The decoder's memory: a track that claims a huge length gets a buffer of that length, yet only the pages that
// the decode fills become resident, so memory stays in proportion to the data the track really holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/resource.h>

#include "core/memory_stream.h"
#include "audio/pcm_sink.h"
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
    pcm_sink sink;
    ASSERT_TRUE(sink.open("/dev/null"));
    std::uint32_t pcm_bytes = 7;
    EXPECT_FALSE(decode_track(source, sink, pcm_bytes));
    EXPECT_EQ(pcm_bytes, 7u);
    // The real data is 160 kB of PCM; a buffer touched whole would be 2 GiB.
    EXPECT_LT(peak_resident_kib(), 128 * 1024);
}

}  // namespace
}  // namespace kelvane
