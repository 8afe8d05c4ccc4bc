// track_work: the open, the decodes and the joint check, each caught whole when the library's storage runs out.
#include "driver/conversion/track_work.h"

#include <algorithm>
#include <new>

#include "audio/archive_bytes.h"
#include "audio/loop_points.h"
#include "audio/decoder_estimate.h"
#include "audio/ogg_pages.h"
#include "audio/stream_scan.h"
#include "audio/track_decoder.h"
#include "driver/large_stack.h"
#include "platform/platform.h"

namespace kelvane {
namespace {

// A signal stops the run: a decode looks for one between its reads and drops its task, whose result then counts
// for nothing (the coordinator commits nothing after a signal).
bool interrupted() noexcept
{
    return platform::interrupt_signal() != 0;
}

// The bytes of one read into the buffer, left bytes still to come: whole frames only, because the library
// returns whole frames and refuses a request shorter than one, and a frame of 3, 5, 6 or 7 channels does not
// divide the buffer.
std::uint32_t read_step(std::uint64_t left, std::uint32_t frame_bytes)
{
    const std::uint64_t whole_frames = buffer_capacity - buffer_capacity % frame_bytes;
    return static_cast<std::uint32_t>(std::min(left, whole_frames));
}

piece_result ended(piece_result::kind what, int write_error = 0)
{
    piece_result result;
    result.what = what;
    result.write_error = write_error;
    return result;
}

// Storage for a task's buffer: the gate's admission and the buffer itself; asked again alone when refused while
// other workers are busy, so that only a refusal with the room of one worker counts. Null when it cannot be had.
char* admit_buffer(worker_buffer& buffer, std::size_t bytes, const work_tools& tools)
{
    const auto reserve = [&]() -> char* {
        return tools.gate.admit(storage_use::pcm, bytes) ? buffer.reserve(bytes) : nullptr;
    };
    if (char* storage = reserve(); storage != nullptr || bytes == 0) {
        return storage;
    }
    // Alone means with the room of one worker: the idle workers' buffers, and this one's, go back first.
    char* storage = nullptr;
    tools.pool.run_alone([&] {
        tools.ledger.drop_idle_buffers();
        buffer.drop();
        storage = reserve();
    });
    return storage;
}

// A read of the archive file under the open's walks failed: what they found is not the stream's.
bool read_failed(const byte_window& window, open_facts& facts)
{
    if (window.failed()) {
        facts.stream.result = open_result::read_failed;
        facts.read_error = window.error();
    }
    return window.failed();
}

// The library's open of the stream and the scan, within the decoder's lease: on the stack the open chose.
void open_library(const open_input& in, const decoder_estimate& estimate, open_facts& facts, memory_ledger& ledger)
{
    byte_window& window = *in.track_window;
    if (const decoder_lease lease = ledger.admit_decoder(facts.decoder_bytes)) {
        // The library is given the bytes up to the end of the last page, so that it never searches trailing junk
        // for the last page (a search that rescans from each earlier chunk to the same end). The estimate's pass
        // over the pages found it, unless its headers stopped it short.
        const std::size_t stream_bytes = estimate.stream_end_known ? estimate.stream_end : find_stream_end(window);
        if (read_failed(window, facts)) {
            return;
        }
        {
            track_decoder decoder;
            facts.stream = {decoder.open(*in.entry.reader, in.entry.position, stream_bytes), decoder.pcm_length(),
                            decoder.frame_bytes(), decoder.frames(), decoder.links(), stream_bytes};
            facts.read_error = decoder.read_error();
        }
        // Only a single link that the scan finds clean may be split; the scan comes first, so that a stream whose
        // claimed length is not in its pages is never split into pieces that it cannot fill. The decoder's tables
        // are gone before the scan builds its own.
        stream_shape shape;
        facts.scan_clean = in.may_cut && facts.stream.result == open_result::opened &&
                           facts.stream.frames > in.piece_frames && facts.stream.links == 1 &&
                           scan_stream(window, facts.stream.bytes, shape);
        facts.seek_floor = shape.seek_floor;
        if (read_failed(window, facts)) {
            facts.scan_clean = false;
        }
    }
}

open_facts open_stream(const open_input& in, memory_ledger& ledger)
{
    open_facts facts;
    // The decoder's memory is known from the headers of every link before the library allocates it.
    byte_window& window = *in.track_window;
    const decoder_estimate estimate = estimate_decoder_memory(window);
    if (read_failed(window, facts)) {
        return facts;
    }
    const bool known = estimate.kind == estimate_kind::known;
    facts.stack_bytes = known ? stack_for(estimate.stack_bytes) : large_stack_bytes;
    // A stack of its own is address space on the decoder's account; the worker's is counted with the worker.
    const std::uint64_t stack_counted =
        facts.stack_bytes > in.worker_stack ? facts.stack_bytes : estimate.stack_bytes;
    // The decodes read the entry from the archive through a read-ahead buffer of their own, counted with them.
    facts.decoder_bytes = known ? estimate.heap_bytes + stack_counted + archive_read_ahead_bytes
                                : std::max(ledger.budget(), unread_decoder_bytes);
    if (estimate.kind == estimate_kind::endless) {
        // libvorbis would read the headers but never finish setting up their decode: they cannot be read.
        facts.stream.result = open_result::not_vorbis;
    } else if (!known && !in.large_stack_room) {
        // Its codebooks' set-up could go deeper than any stack the room holds: refused for want of storage.
        facts.stream.result = open_result::no_memory;
    } else if (auto open = [&] { open_library(in, estimate, facts, ledger); };
               !run_on_stack(facts.stack_bytes, in.worker_stack, open)) {
        facts.stream.result = open_result::no_memory;
    }
    return facts;
}

piece_result decode_one_piece(const piece_input& in, worker_buffer& buffer, const work_tools& tools,
                              held_tail& tail)
{
    using kind = piece_result::kind;
    const auto piece_bytes = static_cast<std::uint64_t>(in.span.end - in.span.first) * in.frame_bytes;
    char* storage =
        admit_buffer(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(piece_bytes, buffer_capacity)), tools);
    if (storage == nullptr && piece_bytes != 0) {
        return ended(kind::no_memory);
    }
    const decoder_lease lease = tools.ledger.admit_decoder(in.decoder_bytes);
    if (!lease) {
        return ended(kind::no_memory);
    }
    track_decoder decoder;
    if (const open_result opened = decoder.open(*in.entry.reader, in.entry.position, in.stream_bytes);
        opened != open_result::opened) {
        return ended(opened == open_result::no_memory ? kind::no_memory : kind::failed);
    }
    if (in.span.first != 0 && !decoder.seek(in.span.first, in.seek_floor)) {
        return ended(decoder.starved() ? kind::no_memory : kind::failed);
    }
    std::uint64_t offset = in.offset;
    for (std::uint64_t left = piece_bytes; left != 0;) {
        if (interrupted()) {
            return ended(kind::failed);
        }
        const std::uint32_t step = read_step(left, in.frame_bytes);
        if (const read_result read = decoder.read_pcm(storage, step); read != read_result::filled) {
            return ended(read == read_result::no_memory ? kind::no_memory : kind::failed);
        }
        if (const platform::file_status written = tools.music.write_at(storage, step, offset); !written) {
            return ended(kind::write_failed, written.error);
        }
        offset += step;
        left -= step;
        tools.probe.decode_stepped();
        tools.observer.pcm_decoded(step);
    }
    if (in.tail_wanted) {
        const std::int64_t past = std::min(joint_frames, in.frames - in.span.end);
        const std::size_t tail_bytes = static_cast<std::size_t>(past) * in.frame_bytes;
        tail.on_account = tools.ledger.hold_entry(tail_bytes);
        tools.probe.allocating(allocation_site::joint_tail);
        tail.bytes.assign(tail_bytes, '\0');
        if (const read_result read = decoder.read_pcm(tail.bytes.data(), static_cast<std::uint32_t>(tail.bytes.size()));
            read != read_result::filled) {
            tail = {};
            return ended(read == read_result::no_memory ? kind::no_memory : kind::failed);
        }
    }
    return ended(kind::filled);
}

decode_facts decode_track_whole(const whole_input& in, worker_buffer& buffer, const work_tools& tools)
{
    const std::uint32_t length = in.pcm_length;
    char* storage = admit_buffer(buffer, std::min<std::size_t>(length, buffer_capacity), tools);
    decode_facts facts{decode_end::filled, track_fault::damaged_stream, in.offset, 0};
    bool write_failed = false;
    const decoder_lease lease = tools.ledger.admit_decoder(in.decoder_bytes);
    track_decoder decoder;
    if ((storage == nullptr && length != 0) || !lease) {
        facts.end = decode_end::no_memory;
        facts.fault = track_fault::no_memory;
    } else if (const open_result opened = decoder.open(*in.entry.reader, in.entry.position, in.stream_bytes);
               opened != open_result::opened) {
        facts.end = opened == open_result::no_memory ? decode_end::no_memory : decode_end::failed;
        facts.fault = fault_of(opened);
        facts.read_error = decoder.read_error();
    } else {
        // After a failed write the decode goes on unwritten: a stream that fails to decode is a damaged
        // track whatever its writes came to, as when the whole track was decoded before its one write.
        std::uint64_t at = in.offset;
        int write_error = 0;
        for (std::uint32_t left = length; left != 0;) {
            if (interrupted()) {
                facts.end = decode_end::failed;
                break;
            }
            const std::uint32_t step = read_step(left, in.frame_bytes);
            if (const read_result read = decoder.read_pcm(storage, step); read != read_result::filled) {
                facts.end = read == read_result::no_memory ? decode_end::no_memory : decode_end::failed;
                facts.fault = fault_of(read);
                facts.read_error = decoder.read_error();
                break;
            }
            if (!write_failed) {
                const platform::file_status written = tools.music.write_at(storage, step, at);
                write_failed = written.failed;
                write_error = written.error;
            }
            at += step;
            left -= step;
            tools.probe.decode_stepped();
            tools.observer.pcm_decoded(step);
        }
        if (facts.end == decode_end::filled && write_failed) {
            facts.end = decode_end::write_failed;
            facts.fault = track_fault::write_failed;
            facts.write_error = write_error;
        }
    }
    return facts;
}

}  // namespace

open_facts open_track(const open_input& in, memory_ledger& ledger)
{
    // Without storage its stream counts as refused for want of it.
    return or_no_memory(
        [&] {
            open_facts facts = open_stream(in, ledger);
            facts.has_points =
                in.loop_bytes != nullptr && read_loop_points(*in.loop_bytes, in.loop_entry_size, facts.points);
            return facts;
        },
        open_facts{});
}

piece_result decode_piece(const piece_input& in, worker_buffer& buffer, const work_tools& tools, held_tail& tail)
{
    piece_result result;
    auto decode = [&] {
        try {
            result = decode_one_piece(in, buffer, tools, tail);
        } catch (const std::bad_alloc&) {
            tail = {};
            // Storage that a step of the decode needed (a joint's frames, the library's own) ran out.
            result = ended(piece_result::kind::no_memory);
        }
    };
    // A stream whose set-up needs a stack of its own is decoded on one; without it, as without storage.
    return run_on_stack(in.stack_bytes, tools.worker_stack, decode) ? std::move(result)
                                                                    : ended(piece_result::kind::no_memory);
}

decode_facts decode_whole(const whole_input& in, worker_buffer& buffer, const work_tools& tools)
{
    const decode_facts refused{decode_end::no_memory, track_fault::no_memory, in.offset, 0};
    decode_facts facts = refused;
    auto decode = [&] { facts = or_no_memory([&] { return decode_track_whole(in, buffer, tools); }, refused); };
    return run_on_stack(in.stack_bytes, tools.worker_stack, decode) ? facts : refused;
}

bool joint_agrees(const music_file& music, std::uint64_t predicted_offset, const piece_span& piece,
                  std::uint32_t frame_bytes, const std::string& tail, char* scratch, std::size_t scratch_bytes)
{
    std::uint64_t at = predicted_offset + static_cast<std::uint64_t>(piece.end) * frame_bytes;
    for (std::size_t done = 0; done < tail.size();) {
        const std::size_t step = std::min(scratch_bytes, tail.size() - done);
        if (!music.read_at(scratch, step, at) || tail.compare(done, step, scratch, step) != 0) {
            return false;
        }
        done += step;
        at += step;
    }
    return true;
}

}  // namespace kelvane
