// The open of a track on a stack that holds its need: the worker's own for a normal stream, one of its own sized
// to the set-up for a stream of large codebooks, the large stack for a stream whose need cannot be told, which is
// refused where the plan keeps no room for that stack.
#include <gtest/gtest.h>

#include <string>

#include "driver/conversion/track_work.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/scratch_folder.h"
#include "tools/fixtures/vorbis_encoder.h"

namespace kelvane {
namespace {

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
    // Each stream is an entry of an archive, read from the file as a conversion reads it.
    std::vector<fixtures::fixture_entry> files;
    for (const row& r : rows) {
        files.push_back({r.name, r.bytes});
    }
    const fixtures::scratch_folder folder;
    fixtures::write_file(folder.file("th105b.dat"), fixtures::make_archive(files, header_scheme::stepped_key));
    archive_reader reader;
    ASSERT_TRUE(open_archive(reader, folder.file("th105b.dat")));
    for (std::size_t position = 0; position < std::size(rows); ++position) {
        const row& r = rows[position];
        byte_window window(reader, position);
        memory_ledger ledger(std::uint64_t{1} << 30);
        open_input in{{&reader, position}, &window, nullptr, 0, std::int64_t{1} << 20};
        in.large_stack_room = r.large_stack_room;
        const open_facts facts = open_track(in, ledger);
        EXPECT_EQ(facts.stream.result, r.result) << r.name;
        EXPECT_EQ(facts.stack_bytes > in.worker_stack, r.own_stack) << r.name;
        if (r.own_stack && r.large_stack_room) {
            EXPECT_GE(facts.decoder_bytes, facts.stack_bytes) << r.name << ": its own stack on the decoder's account";
        }
    }
}

// The open reads the entry from the archive file as its walks go: a file cut under them leaves the stream
// read_failed, with the file's reason (none for a file that ends too soon).
TEST(track_work_test, a_file_cut_under_the_open_leaves_the_stream_read_failed)
{
    const std::string stream = fixtures::encode_noise_with_silence(2, 44100, 200000, {}, 1, 0.9f);
    const fixtures::scratch_folder folder;
    const std::string archive = fixtures::make_archive({{"bgm.ogg", stream}}, header_scheme::stepped_key);
    fixtures::write_file(folder.file("th105b.dat"), archive);
    archive_reader reader;
    ASSERT_TRUE(open_archive(reader, folder.file("th105b.dat")));
    for (const std::size_t cut : {std::size_t{100}, stream.size() / 2, stream.size() - 1}) {
        fixtures::write_file(folder.file("th105b.dat"), archive.substr(0, archive.size() - stream.size() + cut));
        byte_window window(reader, 0);
        memory_ledger ledger(std::uint64_t{1} << 30);
        const open_facts facts = open_track({{&reader, 0}, &window, nullptr, 0, 1000}, ledger);
        EXPECT_EQ(facts.stream.result, open_result::read_failed) << "cut after " << cut << " bytes";
        EXPECT_EQ(facts.read_error, 0) << "cut after " << cut << " bytes";
    }
}

}  // namespace
}  // namespace kelvane
