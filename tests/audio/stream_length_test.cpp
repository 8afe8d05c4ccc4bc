// The PCM judged from a stream's two ends: exact for a whole stream of any channel count, nothing from a slice
// that holds no whole page of the kind wanted.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "audio/stream_length.h"
#include "tools/fixtures/vorbis_encoder.h"

namespace kelvane {
namespace {

std::uint64_t judged(const std::string& head, const std::string& tail)
{
    const std::vector<unsigned char> head_bytes(head.begin(), head.end());
    const std::vector<unsigned char> tail_bytes(tail.begin(), tail.end());
    return judged_pcm_bytes(head_bytes.data(), head_bytes.size(), tail_bytes.data(), tail_bytes.size());
}

TEST(stream_length_test, the_ends_of_a_stream_tell_its_pcm)
{
    const std::string stereo = fixtures::encode_tone(2, 44100, 100000, 1);
    const std::string mono = fixtures::encode_tone(1, 22050, 3000, 2);
    const std::string six = fixtures::encode_tone(6, 48000, 5000, 3);
    const auto ends = [](const std::string& s) {
        return std::pair{s.substr(0, std::min(s.size(), stream_head_bytes)),
                         s.substr(s.size() - std::min(s.size(), stream_tail_bytes))};
    };
    const struct {
        const char* name;
        std::string head;
        std::string tail;
        std::uint64_t bytes;
    } rows[] = {
        {"stereo", ends(stereo).first, ends(stereo).second, 100000u * 4},
        {"mono", ends(mono).first, ends(mono).second, 3000u * 2},
        {"six channels", ends(six).first, ends(six).second, 5000u * 12},
        {"no head", "", ends(stereo).second, 0},
        {"a head cut inside its first page", stereo.substr(0, 20), ends(stereo).second, 0},
        {"no tail", ends(stereo).first, "", 0},
        {"not Ogg", std::string(4096, 'x'), std::string(4096, 'y'), 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(judged(row.head, row.tail), row.bytes) << row.name;
    }
    // A tail whose last page is cut: the page before it tells less, never more.
    const std::string cut_tail = ends(stereo).second.substr(0, ends(stereo).second.size() - 10);
    EXPECT_LT(judged(ends(stereo).first, cut_tail), 100000u * 4);
}

}  // namespace
}  // namespace kelvane
