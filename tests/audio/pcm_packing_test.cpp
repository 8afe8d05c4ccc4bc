// The 16-bit packing against vorbisfile's own: every fixture shape decoded through read_pcm and through ov_read
// gives the same bytes, and a table of edge values (the clip, every rounding boundary, huge magnitudes, NaN and
// the infinities) put into ov_read's packing by its filter hook packs alike in both loops.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "audio/pcm_packing.h"
#include "audio/stream_callbacks.h"
#include "audio/track_decoder.h"
#include "core/byte_cursor.h"
#include "tools/fixtures/vorbis_encoder.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace kelvane {
namespace {

const ov_callbacks callbacks = {stream_read, stream_seek, stream_close, stream_tell};

// A vorbisfile handle of its own over the bytes, for the library's packing.
class library_file {
public:
    explicit library_file(const std::string& ogg)
        : bytes_(reinterpret_cast<const unsigned char*>(ogg.data()), ogg.size()), source_{bytes_}
    {
        open_ = ov_open_callbacks(&source_, &file_, nullptr, 0, callbacks) == 0;
    }
    ~library_file()
    {
        if (open_) {
            ov_clear(&file_);
        }
    }
    library_file(const library_file&) = delete;
    library_file& operator=(const library_file&) = delete;

    [[nodiscard]] bool is_open() const { return open_; }
    [[nodiscard]] OggVorbis_File* file() { return &file_; }
    [[nodiscard]] int channels() { return ov_info(&file_, -1)->channels; }

private:
    memory_bytes bytes_;
    stream_source source_;
    OggVorbis_File file_{};
    bool open_ = false;
};

// The whole stream through ov_read, asked for step bytes (whole frames) at a time.
std::string decode_by_ov_read(const std::string& ogg, std::size_t step_frames)
{
    library_file library(ogg);
    EXPECT_TRUE(library.is_open());
    if (!library.is_open()) {
        return {};
    }
    const std::size_t step = step_frames * static_cast<std::size_t>(library.channels()) * 2;
    std::string pcm;
    std::vector<char> buffer(step);
    for (;;) {
        int bitstream = 0;
        const long got = ov_read(library.file(), buffer.data(), static_cast<int>(step), 0, 2, 1, &bitstream);
        if (got <= 0) {
            EXPECT_EQ(got, 0) << "the fixture decodes to its end";
            return pcm;
        }
        pcm.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

// The whole stream through read_pcm in pieces of step_frames frames, the last one shorter.
std::string decode_by_read_pcm(const std::string& ogg, std::uint32_t step_frames)
{
    track_decoder decoder;
    EXPECT_EQ(decoder.open(reinterpret_cast<const unsigned char*>(ogg.data()), ogg.size()), open_result::opened);
    std::string pcm(decoder.pcm_length(), '\0');
    const std::uint32_t step = step_frames * decoder.frame_bytes();
    for (std::uint32_t done = 0; done < decoder.pcm_length();) {
        const std::uint32_t length = std::min(step, decoder.pcm_length() - done);
        EXPECT_EQ(decoder.read_pcm(pcm.data() + done, length), read_result::filled) << "at byte " << done;
        done += length;
    }
    return pcm;
}

TEST(pcm_packing_test, every_fixture_shape_packs_as_ov_read_packs)
{
    struct shape {
        int channels;
        long rate;
        std::int64_t frames;
    };
    std::vector<shape> shapes;
    const long rates[] = {8000, 22050, 44100, 48000, 96000};
    for (int channels = 1; channels <= 8; ++channels) {
        for (const long rate : rates) {
            // Lengths that are no multiple of the SSE2 blocks, so that each read ends in a tail of frames.
            shapes.push_back({channels, rate, 12347 + channels * 101});
        }
    }
    shapes.push_back({16, 44100, 6007});
    shapes.push_back({16, 11025, 3001});
    shapes.push_back({255, 8000, 1003});
    shapes.push_back({255, 48000, 2501});
    for (const shape& s : shapes) {
        SCOPED_TRACE(std::to_string(s.channels) + " channels at " + std::to_string(s.rate) + " Hz, " +
                     std::to_string(s.frames) + " frames");
        const std::string ogg = fixtures::encode_tone(s.channels, s.rate, s.frames);
        const std::string expected = decode_by_ov_read(ogg, 4096);
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(s.frames) * static_cast<std::size_t>(s.channels) * 2);
        // Pieces of one frame, of a few frames (a tail in every read), of a multiple of eight and the whole.
        for (const std::uint32_t step : {1u, 13u, 4096u, static_cast<std::uint32_t>(s.frames)}) {
            if (step == 1 && s.channels > 2) {
                continue;  // one frame at a time is slow at many channels and shows nothing new there
            }
            EXPECT_TRUE(decode_by_read_pcm(ogg, step) == expected) << "pieces of " << step << " frames";
        }
    }
}

// A read whose length is no whole number of frames fills the frames that fit and then fails, as ov_read does.
TEST(pcm_packing_test, a_length_short_of_a_whole_frame_fails)
{
    const std::string ogg = fixtures::encode_tone(3, 8000, 4000);
    track_decoder decoder;
    ASSERT_EQ(decoder.open(reinterpret_cast<const unsigned char*>(ogg.data()), ogg.size()), open_result::opened);
    std::string pcm(6 * 100 + 4, '\0');
    EXPECT_EQ(decoder.read_pcm(pcm.data(), static_cast<std::uint32_t>(pcm.size())), read_result::damaged);
    EXPECT_EQ(pcm.substr(0, 600), decode_by_ov_read(ogg, 100).substr(0, 600));
}

// A named float for the edge table.
struct edge_value {
    std::string name;
    float value;
};

std::vector<edge_value> edge_values()
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    const auto up = [](float x) { return std::nextafter(x, std::numeric_limits<float>::infinity()); };
    const auto down = [](float x) { return std::nextafter(x, -std::numeric_limits<float>::infinity()); };
    std::vector<edge_value> values = {
        {"zero", 0.0f},
        {"negative zero", -0.0f},
        {"one", 1.0f},
        {"minus one", -1.0f},
        {"just past one", up(1.0f)},
        {"just past minus one", down(-1.0f)},
        {"just below one", down(1.0f)},
        {"just above minus one", up(-1.0f)},
        {"two", 2.0f},
        {"minus two", -2.0f},
        {"2^16 (the product is 2^31)", 65536.0f},
        {"just below 2^16", down(65536.0f)},
        {"minus 2^16 (the product is -2^31)", -65536.0f},
        {"just past minus 2^16", down(-65536.0f)},
        {"10^30", 1e30f},
        {"-10^30", -1e30f},
        {"largest float", FLT_MAX},
        {"most negative float", -FLT_MAX},
        {"smallest normal", FLT_MIN},
        {"smallest subnormal", std::numeric_limits<float>::denorm_min()},
        {"negative subnormal", -std::numeric_limits<float>::denorm_min()},
        {"infinity", inf},
        {"minus infinity", -inf},
        {"quiet NaN", std::numeric_limits<float>::quiet_NaN()},
        {"negative NaN", -std::numeric_limits<float>::quiet_NaN()},
        {"NaN with a payload", std::nanf("0x1234")},
    };
    // Each rounding boundary (the product n + 0.5) and the floats on either side of it, of both signs; the ones
    // at the top and the bottom are the clip's.
    for (const int n : {0, 1, 2, 3, 100, 101, 12345, 32765, 32766, 32767, 32768, 32769, 65535}) {
        for (const int sign : {1, -1}) {
            const float boundary = static_cast<float>(sign) * (static_cast<float>(n) + 0.5f) / 32768.0f;
            const std::string name = (sign < 0 ? "-(" : "(") + std::to_string(n) + " + 0.5)/32768";
            values.push_back({name, boundary});
            values.push_back({name + " up one ulp", up(boundary)});
            values.push_back({name + " down one ulp", down(boundary)});
        }
    }
    return values;
}

// What the filter hook does: it replaces the decoded samples with the table's values, cycling through them with
// an offset that moves each value through every lane and channel, and packs the same arrays by both loops.
struct filter_state {
    const std::vector<edge_value>* values = nullptr;
    std::size_t next = 0;
    std::string vector_packed;
    std::string scalar_packed;
    std::vector<std::size_t> placed;  // which value each packed sample holds, in the order of the bytes
};

void replace_and_pack(float** pcm, long channels, long samples, void* param)
{
    auto& state = *static_cast<filter_state*>(param);
    const std::size_t count = state.values->size();
    const auto frames = static_cast<std::size_t>(samples);
    const auto channel_count = static_cast<unsigned>(channels);
    std::vector<std::size_t> order(frames * channel_count);
    for (std::size_t j = 0; j < frames; ++j) {
        for (unsigned c = 0; c < channel_count; ++c) {
            const std::size_t index = (state.next + j * 7 + c * 3) % count;
            pcm[c][j] = (*state.values)[index].value;
            order[j * channel_count + c] = index;
        }
    }
    state.next += frames * channel_count + 1;
    std::string vector_bytes(frames * channel_count * 2, '\0');
    std::string scalar_bytes(vector_bytes.size(), '\0');
    pack_pcm16(pcm, channel_count, frames, vector_bytes.data());
    pack_pcm16_scalar(pcm, channel_count, frames, scalar_bytes.data());
    state.vector_packed += vector_bytes;
    state.scalar_packed += scalar_bytes;
    state.placed.insert(state.placed.end(), order.begin(), order.end());
}

std::int16_t sample_at(const std::string& bytes, std::size_t i)
{
    const auto low = static_cast<unsigned char>(bytes[2 * i]);
    const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

TEST(pcm_packing_test, edge_values_pack_as_ov_read_packs_them)
{
    const std::vector<edge_value> values = edge_values();
    // Channel counts of each loop (mono, stereo, the generic interleave, the largest), and reads whose lengths
    // leave tails of every size.
    for (const int channels : {1, 2, 3, 6, 255}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const std::string ogg = fixtures::encode_tone(channels, 8000, 8000);
        library_file library(ogg);
        ASSERT_TRUE(library.is_open());
        filter_state state;
        state.values = &values;
        std::string library_packed;
        const std::size_t frame = static_cast<std::size_t>(channels) * 2;
        std::vector<char> buffer(frame * 64);
        for (std::size_t read = 0;; ++read) {
            const std::size_t frames = 1 + read % 64;
            int bitstream = 0;
            const long got = ov_read_filter(library.file(), buffer.data(), static_cast<int>(frames * frame), 0, 2,
                                            1, &bitstream, replace_and_pack, &state);
            if (got <= 0) {
                ASSERT_EQ(got, 0);
                break;
            }
            library_packed.append(buffer.data(), static_cast<std::size_t>(got));
        }
        ASSERT_EQ(library_packed.size(), state.vector_packed.size());
        ASSERT_EQ(library_packed.size(), state.scalar_packed.size());
        std::vector<bool> reported(values.size(), false);
        for (std::size_t i = 0; i < library_packed.size() / 2; ++i) {
            const std::size_t index = state.placed[i];
            const std::int16_t expected = sample_at(library_packed, i);
            const bool same = sample_at(state.vector_packed, i) == expected &&
                              sample_at(state.scalar_packed, i) == expected &&
                              pack_sample(values[index].value) == expected;
            if (!same && !reported[index]) {
                reported[index] = true;
                ADD_FAILURE() << values[index].name << " (" << values[index].value << "): ov_read gives " << expected
                              << ", the vector loop " << sample_at(state.vector_packed, i) << ", the scalar loop "
                              << sample_at(state.scalar_packed, i) << ", pack_sample "
                              << pack_sample(values[index].value);
            }
        }
    }
}

// The rule spelled out for the values that show it; the table above holds these to the library's own packing.
TEST(pcm_packing_test, the_rule_rounds_ties_to_even_clamps_and_sends_the_unrepresentable_to_the_bottom)
{
    struct row {
        const char* name;
        float value;
        std::int16_t expected;
    };
    const row rows[] = {
        {"one", 1.0f, 32767},
        {"minus one", -1.0f, -32768},
        {"half a step", 0.5f / 32768.0f, 0},
        {"one and a half steps", 1.5f / 32768.0f, 2},
        {"two and a half steps", 2.5f / 32768.0f, 2},
        {"minus two and a half steps", -2.5f / 32768.0f, -2},
        {"minus 32768.5 steps", -32768.5f / 32768.0f, -32768},
        {"just below 2^16", std::nextafter(65536.0f, 0.0f), 32767},
        {"2^16", 65536.0f, -32768},
        {"infinity", std::numeric_limits<float>::infinity(), -32768},
        {"minus infinity", -std::numeric_limits<float>::infinity(), -32768},
        {"NaN", std::numeric_limits<float>::quiet_NaN(), -32768},
    };
    for (const row& r : rows) {
        EXPECT_EQ(pack_sample(r.value), r.expected) << r.name;
    }
}

}  // namespace
}  // namespace kelvane
