// track_work: what a worker does to one track: open it, decode one piece, decode it whole, and compare the joints
// of its pieces. Inputs in, a result out; the shared things it touches (the ledger, the pool, music.dat) keep
// their own locks, and it takes none of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "audio/byte_window.h"
#include "core/memory_stream.h"
#include "core/storage_gate.h"
#include "driver/conversion/work_probe.h"
#include "driver/conversion/memory_ledger.h"
#include "driver/conversion/piece_schedule.h"
#include "driver/conversion/track.h"
#include "driver/conversion/worker_pool.h"
#include "driver/outputs/music_file.h"
#include "driver/report/conversion_report.h"
#include "platform/memory_policy.h"

namespace kelvane {

// The sizes a worker's own memory is counted at (buffer_capacity, thread_memory_bytes, worker_memory_bytes) are
// the memory policy's (platform/memory_policy.h).

// The shared things a task uses.
struct work_tools {
    const storage_gate& gate;
    const music_file& music;
    memory_ledger& ledger;
    worker_pool& pool;
    const work_probe& probe;  // where a test may make an allocation fail or look in on a decode
    conversion_observer& observer;  // told of each step of PCM decoded, from the worker
    std::size_t worker_stack = worker_stack_bytes;  // the stack of the workers that run the tasks
};

struct open_input {
    entry_ref entry;                      // the library reads it from the archive file (archive_bytes)
    byte_window* track_window = nullptr;  // the walks' window over the same entry
    const memory_stream* loop_bytes = nullptr;  // null: no loop-point entry was read
    std::uint32_t loop_entry_size = 0;
    std::int64_t piece_frames = 0;
    bool may_cut = true;  // the plan may cut the track: the scan that allows a cut is worth its pass
    std::size_t worker_stack = worker_stack_bytes;  // the stack of the worker that runs the open
    bool large_stack_room = true;  // a stream whose stack need cannot be told may run on the large stack
};

// The stream's facts, its decoder's estimate, the scan that allows a split, and its loop points. The library
// runs on a stack that holds the estimate's need: the worker's own, or a thread's of its own (stack_for); a
// stream whose need cannot be told, on the large stack, or, without room for it, is refused as for want of
// storage. The walks and the library read the entry from the archive file: when a read fails, the stream is
// read_failed, whatever the walks made of the bytes before it.
[[nodiscard]] open_facts open_track(const open_input& in, memory_ledger& ledger);

struct piece_input {
    entry_ref entry;               // read from the archive file (a read-ahead buffer on the decoder's account)
    std::size_t stream_bytes = 0;  // of them, the ones the library is given
    std::uint64_t decoder_bytes = 0;
    std::size_t stack_bytes = 0;   // the open's facts: the stack its decoder runs on
    std::uint32_t frame_bytes = 0;
    std::int64_t frames = 0;    // the track's
    piece_span span;
    std::uint64_t offset = 0;   // where the piece's first byte goes
    bool tail_wanted = false;   // a joint follows the piece
    std::int64_t seek_floor = 0;  // the open's facts: the scan's seek floor
};

// The frames a piece before a joint decoded past its end, on the ledger's account from the piece's end until the
// joint is compared.
struct held_tail {
    std::string bytes;
    entry_hold on_account;
};

// Decodes one piece from its seek and writes it at its place; with tail_wanted, the frames past it too, into tail
// (left empty when the piece does not fill).
[[nodiscard]] piece_result decode_piece(const piece_input& in, worker_buffer& buffer, const work_tools& tools,
                                        held_tail& tail);

struct whole_input {
    entry_ref entry;               // read from the archive file (a read-ahead buffer on the decoder's account)
    std::size_t stream_bytes = 0;  // of them, the ones the library is given
    std::uint64_t decoder_bytes = 0;
    std::size_t stack_bytes = 0;   // the open's facts: the stack its decoder runs on
    std::uint32_t frame_bytes = 0;
    std::uint32_t pcm_length = 0;
    std::uint64_t offset = 0;   // where the track's first byte goes
};

// Decodes the track from its start and writes it at offset.
[[nodiscard]] decode_facts decode_whole(const whole_input& in, worker_buffer& buffer, const work_tools& tools);

// Whether what the pieces after the joint that ends piece wrote, from predicted_offset on, is tail: what the
// piece decoded past its end. Reads through the caller's scratch buffer (of scratch_bytes, not 0), so that it takes
// no storage.
[[nodiscard]] bool joint_agrees(const music_file& music, std::uint64_t predicted_offset, const piece_span& piece,
                                std::uint32_t frame_bytes, const std::string& tail, char* scratch,
                                std::size_t scratch_bytes);

}  // namespace kelvane
