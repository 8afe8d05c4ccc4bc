// Inputs that the fuzzing of the decoder found to go wrong inside libvorbisfile, rebuilt in code; each case is
// named after what it caught.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/memory_stream.h"
#include "audio/track_decoder.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/vorbis_encoder.h"

namespace kelvane {
namespace {

// libvorbisfile 1.3.7 walks the links of a chain at open; when a link after the first fails to open, it fails the
// whole open with OV_EREAD and keeps what it had taken for the links after the first (their serial number lists,
// and the headers of a link that opened before a later one failed), which nothing can free. The sanitizer build
// suppresses that leak for this program alone (tests/lsan.supp): every stream here must fail at open, so that
// no handle of ours is ever open in it. The track fails at its open like any other.
TEST(decoder_regression_test, vorbisfile_leaks_on_a_chain_whose_later_link_is_cut_inside_its_headers)
{
    const std::string first = fixtures::encode_tone(1, 8000, 1500, 1);
    const std::string second = fixtures::encode_tone(1, 8000, 1500, 2);
    const std::string third_cut = fixtures::cut_inside_headers(fixtures::encode_tone(1, 8000, 1500, 3));
    struct row {
        const char* name;
        std::string bytes;
    };
    const row rows[] = {
        {"second of two links cut", fixtures::chain_links(first, fixtures::cut_inside_headers(second))},
        {"third of three links cut", fixtures::chain_links(fixtures::chain_links(first, second), third_cut)},
    };
    for (const row& r : rows) {
        memory_stream source;
        source.append(r.bytes.data(), r.bytes.size());
        track_decoder decoder;
        EXPECT_NE(decoder.open(source), open_result::opened) << r.name;
    }
}

}  // namespace
}  // namespace kelvane
