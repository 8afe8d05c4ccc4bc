// Inputs that the fuzzing of the decoder found to go wrong inside libvorbisfile, rebuilt in code; each test is
// named after what it caught.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "archive/memory_stream.h"
#include "audio/pcm_sink.h"
#include "audio/track_decoder.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/scratch_folder.h"
#include "tools/fixtures/vorbis_encoder.h"

namespace kelvane {
namespace {

// libvorbisfile 1.3.7 fails the open of such a chain with OV_EREAD and keeps 8 bytes that nothing can free (its
// own clean-up runs on the failed open); the sanitizer build suppresses that leak for this program alone
// (tests/lsan.supp). The track fails like any other, with nothing written.
TEST(decoder_regression_test, vorbisfile_leak_on_a_chain_whose_second_link_is_cut_inside_its_headers)
{
    const std::string second = fixtures::cut_inside_headers(fixtures::encode_tone(1, 8000, 1500, 2));
    const std::string chain = fixtures::chain_links(fixtures::encode_tone(1, 8000, 1500, 1), second);
    memory_stream source;
    source.append(chain.data(), chain.size());
    const fixtures::scratch_folder folder;
    pcm_sink sink;
    ASSERT_TRUE(sink.open(folder.file("music.dat")));
    std::uint32_t pcm_bytes = 7;
    EXPECT_FALSE(decode_track(source, sink, pcm_bytes));
    EXPECT_EQ(pcm_bytes, 7u);
    sink.close();
    EXPECT_EQ(fixtures::read_file(folder.file("music.dat")), "");
}

}  // namespace
}  // namespace kelvane
