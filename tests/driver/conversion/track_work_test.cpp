// The open of a track on a stack that holds its need: the worker's own for a normal stream, one of its own sized
// to the set-up for a stream of large codebooks, the large stack for a stream whose need cannot be told, which is
// refused where the plan keeps no room for that stack.
#include <gtest/gtest.h>

#include <string>

#include "driver/conversion/track_work.h"
#include "tools/fixtures/vorbis_encoder.h"
#include "tests/support/stream_of.h"

namespace kelvane {
namespace {

using test_support::stream_of;

// "OggS" and a header whose 255 segments each claim a body that the next ones fill: pages too costly to find.
std::string costly_stream()
{
    const std::string claim = "OggS" + std::string(22, '\0') + std::string(256, '\xff');
    std::string bytes = fixtures::encode_tone(1, 8000, 2000);
    for (int i = 0; i < 1000; ++i) {
        bytes += claim;
    }
    return bytes;
}

TEST(track_work_test, a_stream_opens_on_a_stack_that_holds_its_need)
{
    constexpr std::uint32_t large_entries = 1u << 19;  // some 6 MiB of set-up stack: past a worker's
    struct row {
        const char* name;
        std::string bytes;
        bool large_stack_room;
        open_result result;
        bool own_stack;  // on a thread of its own, past the worker's stack
    };
    const row rows[] = {
        {"a normal stream", fixtures::encode_tone(2, 44100, 20000, 1), true, open_result::opened, false},
        {"large codebooks", fixtures::encode_large_codebook_stream(large_entries, 8000, 2), true,
         open_result::opened, true},
        {"large codebooks, no large stack", fixtures::encode_large_codebook_stream(large_entries, 8000, 2), false,
         open_result::opened, true},
        {"a need that cannot be told", costly_stream(), true, open_result::opened, true},
        {"a need that cannot be told, no large stack", costly_stream(), false, open_result::no_memory, true},
    };
    for (const row& r : rows) {
        const memory_stream bytes = stream_of(r.bytes);
        memory_ledger ledger(std::uint64_t{1} << 30);
        open_input in{&bytes, nullptr, 0, std::int64_t{1} << 20};
        in.large_stack_room = r.large_stack_room;
        const open_facts facts = open_track(in, ledger);
        EXPECT_EQ(facts.stream.result, r.result) << r.name;
        EXPECT_EQ(facts.stack_bytes > in.worker_stack, r.own_stack) << r.name;
        if (r.own_stack && r.large_stack_room) {
            EXPECT_GE(facts.decoder_bytes, facts.stack_bytes) << r.name << ": its own stack on the decoder's account";
        }
    }
}

}  // namespace
}  // namespace kelvane
