// commit_rules: one rule after another; the first that applies decides.
#include "driver/conversion/commit_rules.h"

#include "driver/outputs/music_file.h"

namespace kelvane {

commit_ruling judge_commit(const commit_facts& facts) noexcept
{
    using kind = commit_ruling::kind;
    const auto left_out = [](track_fault fault) { return commit_ruling{kind::left_out, fault}; };
    // An offset of 2^32 cannot be written, not even for a track with no samples.
    if (facts.true_offset >= music_data_limit) {
        return left_out(track_fault::past_limit);
    }
    if (facts.track_read.is_no_memory()) {
        return left_out(track_fault::no_memory);
    }
    if (!facts.track_read) {
        return left_out(track_fault::archive_read);
    }
    if (facts.opened != open_result::opened) {
        return left_out(fault_of(facts.opened));
    }
    // A track that would end past the limit fails alone, whatever its decode came to.
    if (facts.pcm_length > (facts.true_offset >= facts.end_limit ? 0 : facts.end_limit - facts.true_offset)) {
        return left_out(track_fault::past_limit);
    }
    // Laid out past the limit, it was not decoded; at its true place it fits: the rules below judge its decode.
    if (facts.decode.end == decode_end::pending) {
        return {kind::decode};
    }
    if (facts.decode.end == decode_end::failed || facts.decode.end == decode_end::no_memory) {
        return left_out(facts.decode.fault);
    }
    // Without its loop entry the track's index line would be wrong, not merely loopless: leave it out.
    if (facts.loop_read && facts.loop_read->is_no_memory()) {
        return left_out(track_fault::no_memory);
    }
    if (facts.decode.end == decode_end::write_failed) {
        // Written at a place that tracks before it did not take, the write may fail where its true place would
        // not: it is decoded again there, and only that write counts.
        if (facts.decode.offset != facts.true_offset) {
            return {kind::redo};
        }
        return {kind::stop, track_fault::write_failed, false, facts.decode.write_error};
    }
    return {kind::written, track_fault::damaged_stream, facts.decode.offset != facts.true_offset};
}

}  // namespace kelvane
