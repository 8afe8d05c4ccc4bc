// commit_rules: what a track's facts come to at its commit, in the order the tool has always applied the rules
// that depend on the tracks before it. Pure: facts in, a verdict out.
#pragma once

#include <cstdint>
#include <optional>

#include "audio/track_decoder.h"
#include "core/outcome.h"
#include "core/track_fault.h"
#include "driver/conversion/track.h"

namespace kelvane {

struct commit_facts {
    std::uint64_t true_offset = 0;  // the committed end: where the track goes
    std::uint64_t end_limit = 0;    // no track's PCM may end past this position
    outcome track_read = outcome::done;
    std::optional<outcome> loop_read;  // none: the track has no loop-point entry
    open_result opened = open_result::not_vorbis;
    std::uint32_t pcm_length = 0;
    decode_facts decode;
};

struct commit_ruling {
    enum class kind : unsigned char {
        written,   // the track goes in at true_offset (moved down there first when move)
        left_out,  // no index line, for fault
        redo,      // decoded again at true_offset before it is judged again
        decode,    // not decoded yet (laid out past the end limit): decoded at true_offset before it is judged again
        stop,      // a write at its true place failed: nothing more is committed (error: the system's code)
    };
    kind what = kind::written;
    track_fault fault = track_fault::damaged_stream;
    bool move = false;
    int error = 0;
    bool operator==(const commit_ruling&) const = default;
};

[[nodiscard]] commit_ruling judge_commit(const commit_facts& facts) noexcept;

}  // namespace kelvane
