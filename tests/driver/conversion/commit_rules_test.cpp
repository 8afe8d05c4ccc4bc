// The commit rules, one row per rule and the order between them: facts in, a ruling out.
#include <gtest/gtest.h>

#include "driver/conversion/commit_rules.h"
#include "driver/outputs/music_file.h"

namespace kelvane {
namespace {

using kind = commit_ruling::kind;

// Checks judge_commit with a table of facts and the rulings they must give. sound() makes the
// starting point, a track that passes: 400 long, decoded in full at its true offset 1000, so it
// ends at 1400. The rows then spoil chosen facts, and those that spoil two at once show which rule
// is judged first.
commit_facts sound(std::uint64_t true_offset = 1000, std::uint64_t decoded_at = 1000)
{
    commit_facts facts;
    facts.true_offset = true_offset;
    facts.end_limit = music_data_limit;
    facts.opened = open_result::opened;
    facts.pcm_length = 400;
    // The end is filled, so the fault beside it marks no failure; it only holds the place before
    // the offset.
    facts.decode = {decode_end::filled, track_fault::damaged_stream, decoded_at, 0};
    return facts;
}

TEST(commit_rules_test, each_rule_in_its_order)
{
    struct row {
        const char* name;
        commit_facts facts;
        commit_ruling ruling;
    };
    // Takes the facts by value, so a row's change stays in its own copy.
    const auto with = [](commit_facts facts, auto change) {
        change(facts);
        return facts;
    };
    const decode_facts write_failed_at_1000{decode_end::write_failed, track_fault::write_failed, 1000, 28};
    // In the second row the samples lie at 5000 but belong at 1000, which the ruling reports with
    // its true flag.
    const row rows[] = {
        {"written where it was decoded", sound(), {kind::written}},
        {"written after a move down", sound(1000, 5000), {kind::written, track_fault::damaged_stream, true}},
        {"an offset of 2^32 before anything else", with(sound(music_data_limit), [](commit_facts& f) {
             f.track_read = outcome::no_memory;
         }),
         {kind::left_out, track_fault::past_limit}},
        {"no storage for the entry", with(sound(), [](commit_facts& f) { f.track_read = outcome::no_memory; }),
         {kind::left_out, track_fault::no_memory}},
        {"the archive read failed", with(sound(), [](commit_facts& f) { f.track_read = outcome::failed; }),
         {kind::left_out, track_fault::archive_read}},
        {"not Vorbis", with(sound(), [](commit_facts& f) { f.opened = open_result::not_vorbis; }),
         {kind::left_out, track_fault::not_vorbis}},
        {"ending past the limit, whatever its decode", with(sound(), [](commit_facts& f) {
             // 1000 + 400 = 1400 is one past 1399, and the limit must win over the failed decode.
             f.end_limit = 1399;
             f.decode.end = decode_end::failed;
         }),
         {kind::left_out, track_fault::past_limit}},
        {"ending at the limit", with(sound(), [](commit_facts& f) { f.end_limit = 1400; }), {kind::written}},
        {"not decoded, ending past the limit", with(sound(), [](commit_facts& f) {
             f.end_limit = 1399;
             f.decode = {};
         }),
         {kind::left_out, track_fault::past_limit}},
        {"not decoded, fitting at its true place, before a refused loop entry", with(sound(), [](commit_facts& f) {
             // The end at 1400 is within the limit, so the ruling asks for a decode; the refused
             // loop entry must not decide before that.
             f.decode = {};
             f.loop_read = outcome::no_memory;
         }),
         {kind::decode}},
        {"a damaged stream", with(sound(), [](commit_facts& f) {
             // A fault other than the one sound() sets, so the ruling must take it from the
             // decode.
             f.decode = {decode_end::failed, track_fault::hole, 1000, 0};
         }),
         {kind::left_out, track_fault::hole}},
        {"no storage for its decode, before a refused loop entry", with(sound(), [](commit_facts& f) {
             f.decode = {decode_end::no_memory, track_fault::no_memory, 1000, 0};
             f.loop_read = outcome::no_memory;
         }),
         {kind::left_out, track_fault::no_memory}},
        {"no storage for its loop entry", with(sound(), [](commit_facts& f) { f.loop_read = outcome::no_memory; }),
         {kind::left_out, track_fault::no_memory}},
        {"a loop entry that failed to read", with(sound(), [](commit_facts& f) { f.loop_read = outcome::failed; }),
         {kind::written}},
        {"a failed write away from its true place", with(sound(), [&](commit_facts& f) {
             // Decoded at 1000 but now due at 600, so the failure is not final and error 28 stays
             // out of the ruling.
             f.true_offset = 600;
             f.decode = write_failed_at_1000;
         }),
         {kind::redo}},
        {"a failed write at its true place", with(sound(), [&](commit_facts& f) { f.decode = write_failed_at_1000; }),
         {kind::stop, track_fault::write_failed, false, 28}},
    };
    for (const row& r : rows) {
        // A mismatch does not end the loop, so the later rows are still checked.
        EXPECT_EQ(judge_commit(r.facts), r.ruling) << r.name;
    }
}

}  // namespace
}  // namespace kelvane
