// convert_tracks: the wiring of the conversion. The coordinator (the calling thread) reads the tracks in key
// order, feeds the plan every event and carries out its decisions; workers of the pool run the track work and
// hand each result back through the completion box; the coordinator alone writes the index and commits.
#include "driver/conversion/convert_tracks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "archive/entry_catalogue.h"
#include "audio/byte_window.h"
#include "core/memory_stream.h"
#include "core/outcome.h"
#include "driver/conversion/commit_rules.h"
#include "driver/conversion/memory_ledger.h"
#include "driver/conversion/plan.h"
#include "driver/conversion/track.h"
#include "driver/conversion/track_work.h"
#include "driver/conversion/worker_pool.h"
#include "driver/outputs/index_file.h"
#include "driver/outputs/output_paths.h"
#include "driver/outputs/run_outputs.h"
#include "driver/report/run_messages.h"
#include "platform/platform.h"

namespace kelvane {
namespace {

using failure_kind = conversion_failure::kind;

conversion_failure music_write_failure(int error)
{
    return {failure_kind::write_failed, run_file::music, error};
}

conversion_failure index_write_failure(int error)
{
    return {failure_kind::write_failed, run_file::index, error};
}

// What a task came to, of its own kind: an open's facts, a piece's result, a whole decode's facts.
using task_result = std::variant<open_facts, piece_result, decode_facts>;

// A task's result on its way to the coordinator, with the frames a piece decoded past its end.
struct completion {
    task done;
    task_result result;
    held_tail tail;
};

// Why a task did not run: the storage to queue it could not be had, or its work would count for nothing (a signal
// came, or a full disk voided the decodes of its track).
enum class task_refusal : unsigned char { no_memory, voided };

// What a task that did not run comes to, for its kind: an open refused for want of storage; a piece or a whole
// decode without storage, or voided as one that failed (it is decoded again alone, and only that counts).
task_result refused_result(const task& refused, task_refusal why)
{
    const bool no_memory = why == task_refusal::no_memory;
    switch (refused.kind) {
    case task_kind::open: return open_facts{};
    case task_kind::piece:
        return piece_result{no_memory ? piece_result::kind::no_memory : piece_result::kind::failed, 0};
    case task_kind::whole:
        return no_memory ? decode_facts{decode_end::no_memory, track_fault::no_memory, refused.offset, 0}
                         : decode_facts{decode_end::failed, track_fault::damaged_stream, refused.offset, 0};
    }
    return open_facts{};
}

// One callable of several lambdas, for a visit.
template <typename... cases>
struct each_kind : cases... {
    using cases::operator()...;
};
template <typename... cases>
each_kind(cases...) -> each_kind<cases...>;

// The coordinator's buffer for moving a track down within music.dat and for reading back what a joint's later
// pieces wrote. Static rather than on the coordinator's stack, which is the main thread's and may be small (a
// `ulimit -s` of 64 KiB); only the coordinator of the one conversion a process runs at a time uses it.
char coordinator_scratch[64 * 1024];

// How often a coordinator that waits looks for a signal.
constexpr auto interrupt_poll = std::chrono::milliseconds(20);

// Where workers leave what they finished, and say that they took work; the coordinator alone waits here. Each
// completion comes in a slot that the coordinator made when it queued the task, so that a worker's post takes no
// storage.
using completion_slot = std::list<completion>;

class completion_box {
public:
    void post(completion_slot& finished) noexcept
    {
        const std::lock_guard lock(mutex_);
        done_.splice(done_.end(), finished);
        arrived_.notify_one();
    }
    void taken()
    {
        const std::lock_guard lock(mutex_);
        ++takes_;
        arrived_.notify_one();
    }
    // The count of takes so far, to wait on.
    [[nodiscard]] std::size_t mark()
    {
        const std::lock_guard lock(mutex_);
        return takes_;
    }
    // The completions not taken are dropped, and what they hold given back.
    void clear() noexcept
    {
        completion_slot dropped;
        {
            const std::lock_guard lock(mutex_);
            dropped.swap(done_);
        }
    }
    // The completions so far; with wait, once there is one or a task was taken since mark, or a signal came (a
    // signal's handler may not wake the wait, so it looks for one now and then).
    [[nodiscard]] completion_slot take(bool wait, std::size_t mark)
    {
        std::unique_lock lock(mutex_);
        const auto ready = [&] { return !done_.empty() || takes_ != mark; };
        while (wait && !arrived_.wait_for(lock, interrupt_poll, ready) && platform::interrupt_signal() == 0) {
        }
        return std::exchange(done_, {});
    }

private:
    std::mutex mutex_;                  // guards the completions not yet taken and the count of takes
    std::condition_variable arrived_;   // the coordinator waits for a completion or a shorter queue
    completion_slot done_;
    std::size_t takes_ = 0;
};

// The coordinator's record of one track: the entries and their reads (written by the coordinator's read), the
// open's facts (from the open task's completion) and the joints' tails (from the pieces' completions). The stage,
// the layout and the decode are the plan's.
struct track_record {
    const std::string* key = nullptr;
    entry_ref track_entry;
    const entry_ref* loop_entry = nullptr;  // null: the track has no loop-point entry

    std::optional<outcome> track_read;  // the entry's window taken (its bytes are read by the open)
    std::unique_ptr<byte_window> track_window;
    std::optional<outcome> loop_read;
    memory_stream loop_bytes;
    entry_hold entry_on_account;  // the entry's window and loop-point bytes, once its read is accepted

    open_facts open;
    // Per joint, the frames the piece before it decoded past its end, on account, from the piece's end until
    // the joint is compared.
    std::vector<held_tail> tails;
};

class conversion {
public:
    conversion(std::vector<track_record> tracks, const conversion_settings& settings,
               const conversion_services& services, music_file& music)
        : settings_(settings),
          gate_(services.gate),
          observer_(services.observer),
          seam_(services.seam),
          music_(music),
          ledger_(settings.memory_budget),
          tracks_(std::move(tracks)),
          titles_on_account_(ledger_.hold_standing(settings.titles_bytes)),
          pool_(settings.workers, services.threads, [this] { box_.taken(); },
                [this] { seam_.allocating(allocation_site::worker_record); }, settings.worker_stack),
          plan_(tracks_.size(), settings.workers, settings.piece_frames, settings.end_limit, settings.balanced_pieces),
          tools_{gate_, music, ledger_, pool_, seam_, observer_, settings.worker_stack}
    {
    }
    conversion(const conversion&) = delete;
    conversion& operator=(const conversion&) = delete;
    // Every hold is given back before the ledger ends: what the workers hold once they have ended, the completions
    // not taken, the tracks' entries and tails (those read ahead included), and the standing charges.
    ~conversion()
    {
        stop();
        box_.clear();
        for (std::size_t track = 0; track < tracks_.size(); ++track) {
            release(track);
        }
        worker_charges_.clear();
        titles_on_account_.give_back();
        seam_.account_settled(ledger_.held_bytes());
    }

    // The first worker, whose memory is on account whatever the budget: the budget is what one worker has.
    [[nodiscard]] bool start_first_worker(std::string& error)
    {
        worker_charges_.reserve(1);
        entry_hold charge = ledger_.hold_standing(worker_memory_bytes);
        if (!pool_.start_worker(error)) {
            return false;
        }
        worker_charges_.push_back(std::move(charge));
        return true;
    }
    // Reads, lays out and commits every track; writes the index lines.
    void coordinate(const music_list& titles, index_file& index, conversion_result& result);
    // A decoder that waits for room is refused, and the workers end.
    void stop() noexcept
    {
        if (std::exchange(stopped_, true)) {
            return;
        }
        seam_.conversion_ends();
        ledger_.close();
        pool_.stop();
    }

    [[nodiscard]] bool short_of_memory() const noexcept { return short_of_memory_; }
    // The first failed read of archive B, recorded where the read failed; none when every read went well.
    [[nodiscard]] const conversion_failure& archive_failure() const noexcept { return archive_failure_; }
    [[nodiscard]] std::size_t workers_started() const noexcept { return pool_.started(); }
    [[nodiscard]] std::uint64_t committed_end() const noexcept { return plan_.committed_end(); }

private:
    void apply(completion& finished);
    [[nodiscard]] decision next_step(entry_hold& room);
    void carry_out();
    void start_wanted_workers();
    void submit(const task& next);
    void queue_task(const task& next);
    void release(std::size_t track);
    void read(std::size_t track, entry_hold room);
    void compare(const joint_step& joint);
    void commit(std::size_t track, const music_list& titles, index_file& index, conversion_result& result);
    [[nodiscard]] platform::file_status move_into_place(std::size_t track);
    void write(std::size_t track, bool move, const music_list& titles, index_file& index, conversion_result& result);
    void left_out(std::size_t track, track_fault fault, conversion_result& result);
    void stop_at(std::size_t track, conversion_failure failure, track_fault fault, conversion_result& result);
    void cut(std::size_t track, conversion_result& result);
    void decode_alone(std::size_t track);
    void note_decode_read(track_record& t, int error);
    void note_open_read(std::size_t track, int error);
    [[nodiscard]] bool may_cut(std::size_t track) const;
    [[nodiscard]] outcome note_read(outcome read);

    const conversion_settings& settings_;
    const storage_gate& gate_;
    conversion_observer& observer_;
    conversion_seam& seam_;
    music_file& music_;  // the coordinator alone reserves and cuts; workers write through tools_
    // The ledger first, so that it ends last: every token below gives its bytes back to it as it ends.
    memory_ledger ledger_;
    completion_box box_;
    std::vector<track_record> tracks_;
    entry_hold titles_on_account_;  // the music list's storage, kept for the whole run
    std::vector<entry_hold> worker_charges_;  // the coordinator's own: each started worker's memory, on account
    // The workers end before anything they use: the box, the records, the ledger and their own charges.
    worker_pool pool_;
    plan plan_;  // the coordinator's own
    const work_tools tools_;
    bool short_of_memory_ = false;
    bool stopped_ = false;  // the coordinator's own: stop() ran (the end runs it once more)
    conversion_failure archive_failure_;  // the coordinator's own
    // The plan's void_from, for the workers: a task of such a track that is still queued is dropped when it is
    // taken. Written by the coordinator alone.
    std::atomic<std::size_t> void_from_{SIZE_MAX};
    // The first track whose open found archive B unreadable: its entry and every later one count as unread, as
    // when the read of its entry failed before any later read (the file's failure is sticky), whichever later
    // open got its bytes first. The coordinator's own.
    std::size_t unread_from_ = SIZE_MAX;
    bool refused_now_ = false;  // a task came to no memory on the coordinator: its plan has news to carry out
};

void conversion::apply(completion& finished)
{
    const task& done = finished.done;
    track_record& t = tracks_[done.track];
    std::visit(each_kind{
                   [&](const open_facts& open) {
                       t.open = open;
                       // The decodes read the entry from the archive: the open's window goes once it is opened.
                       t.track_window.reset();
                       t.entry_on_account.give_back();
                       t.loop_bytes = memory_stream();
                       if (open.stream.result == open_result::read_failed) {
                           note_open_read(done.track, open.read_error);
                       }
                       plan_.opened(done.track, open.stream.result == open_result::opened, open.stream.pcm_length,
                                    open.stream.frames, open.scan_clean);
                   },
                   [&](const piece_result& piece) {
                       if (done.piece < t.tails.size()) {
                           t.tails[done.piece] = std::move(finished.tail);
                       }
                       plan_.piece_done(done.track, done.piece, piece.what, piece.write_error);
                   },
                   [&](const decode_facts& whole) {
                       if (whole.end == decode_end::failed && whole.fault == track_fault::archive_read) {
                           note_decode_read(t, whole.read_error);
                       }
                       plan_.whole_done(done.track, whole);
                   },
               },
               finished.result);
}

// A task's slot and closure are made on the coordinator; when their storage cannot be had, the task comes to no
// memory at once, as a worker's refusal would, and the coordinator goes on without waiting.
void conversion::submit(const task& next)
{
    if (!or_no_memory([&] { return (queue_task(next), true); }, false)) {
        completion refused{next, refused_result(next, task_refusal::no_memory), {}};
        apply(refused);
        refused_now_ = true;
    }
}

void conversion::queue_task(const task& next)
{
    track_record& t = tracks_[next.track];
    const planned_track& planned = plan_.track(next.track);
    std::function<void(completion&)> work;
    switch (next.kind) {
    case task_kind::open: {
        const bool loop_read = t.loop_read && *t.loop_read;
        const open_input in{t.track_entry,
                            t.track_window.get(),
                            loop_read ? &t.loop_bytes : nullptr,
                            loop_read ? entry_size(*t.loop_entry) : 0,
                            settings_.piece_frames,
                            may_cut(next.track),
                            settings_.worker_stack,
                            settings_.large_stack_room};
        work = [this, in](completion& c) { c.result = open_track(in, ledger_); };
        break;
    }
    case task_kind::piece: {
        if (next.piece == 0) {
            t.tails.clear();
            t.tails.resize(planned.pieces.size() - 1);
        }
        const piece_span span = planned.pieces[next.piece];
        const std::uint32_t frame_bytes = t.open.stream.frame_bytes;
        const piece_input in{t.track_entry,
                             t.open.stream.bytes,
                             t.open.decoder_bytes,
                             t.open.stack_bytes,
                             frame_bytes,
                             t.open.stream.frames,
                             span,
                             planned.predicted_offset + static_cast<std::uint64_t>(span.first) * frame_bytes,
                             next.piece + 1 < planned.pieces.size(),
                             t.open.seek_floor};
        work = [this, in](completion& c) {
            worker_buffer buffer = ledger_.lend_buffer();
            c.result = decode_piece(in, buffer, tools_, c.tail);
        };
        break;
    }
    case task_kind::whole: {
        const whole_input in{t.track_entry, t.open.stream.bytes, t.open.decoder_bytes, t.open.stack_bytes,
                             t.open.stream.frame_bytes,
                             t.open.stream.pcm_length, next.offset};
        work = [this, in](completion& c) {
            worker_buffer buffer = ledger_.lend_buffer();
            c.result = decode_whole(in, buffer, tools_);
        };
        break;
    }
    }
    seam_.allocating(allocation_site::completion_slot);
    auto slot = std::make_shared<completion_slot>(1);
    slot->front().done = next;
    pool_.submit(next.urgent ? lane::urgent : lane::normal, [this, next, slot, work = std::move(work)] {
        completion& finished = slot->front();
        if (platform::interrupt_signal() != 0 || (next.kind != task_kind::open && next.track >= void_from_.load())) {
            // Its result would count for nothing (after a signal nothing is committed), and its writes would hold
            // room that earlier tracks lack.
            finished.result = refused_result(next, task_refusal::voided);
        } else {
            work(finished);
        }
        seam_.task_finished(next.track);
        box_.post(*slot);
    });
}

// Whether the plan may cut the track: always with a piece length asked for; when the work left sets it, as the
// entries after the track judge it (the plan decides from the frames once the track is opened).
bool conversion::may_cut(std::size_t track) const
{
    if (!settings_.balanced_pieces) {
        return true;
    }
    std::uint64_t later = 0;
    for (std::size_t after = track + 1; after < tracks_.size(); ++after) {
        later += entry_size(tracks_[after].track_entry);
    }
    return balanced_cut_plausible(entry_size(tracks_[track].track_entry), later, settings_.workers);
}

void conversion::release(std::size_t track)
{
    track_record& t = tracks_[track];
    t.entry_on_account.give_back();
    t.track_window.reset();
    t.loop_bytes = memory_stream();
    t.tails.clear();
}

// The plan's joints, releases and tasks since the last step (a compare may release a track or queue its whole
// decode), and the workers the queued work asks for.
void conversion::carry_out()
{
    for (const joint_step& joint : plan_.take_joints()) {
        compare(joint);
    }
    for (const std::size_t track : plan_.take_releases()) {
        release(track);
    }
    for (const task& next : plan_.take_tasks()) {
        submit(next);
    }
    start_wanted_workers();
}

// Workers beyond the first start as the queued work asks for them, each only where its memory fits on account.
void conversion::start_wanted_workers()
{
    while (pool_.wants_worker()) {
        // The record's room comes first, so that nothing can fail once the worker runs.
        if (!or_no_memory([&] { return (worker_charges_.reserve(worker_charges_.size() + 1), true); }, false)) {
            return;
        }
        entry_hold charge = ledger_.hold_another_worker(worker_memory_bytes);
        std::string ignored;
        if (!charge || !pool_.start_worker(ignored)) {
            return;  // a worker that cannot be started or had is simply not there
        }
        worker_charges_.push_back(std::move(charge));
    }
}

// The plan's next step. A read comes with its room: the next track's entries are read only where they fit beside
// what is held (the entry table gives their sizes before the read), or when nothing is held, and they are on
// account from that check on, so that no decoder is admitted into the room they take.
decision conversion::next_step(entry_hold& room)
{
    const std::size_t queued = pool_.queued(lane::normal);
    const decision next = plan_.next(true, queued);
    if (next.what != decision::kind::read) {
        return next;
    }
    const track_record& t = tracks_[next.track];
    room = ledger_.try_hold(std::uint64_t{entry_window_bytes(entry_size(t.track_entry))} +
                            (t.loop_entry != nullptr ? entry_size(*t.loop_entry) : 0));
    return room ? next : plan_.next(false, queued);
}

// A read without room (a refused one read again alone) holds what it read whatever the budget.
void conversion::read(std::size_t track, entry_hold room)
{
    track_record& t = tracks_[track];
    const storage_gate& gate = gate_;
    if (!t.track_read || t.track_read->is_no_memory()) {
        t.track_read = note_read(make_entry_window(t.track_entry, t.track_window, gate));
    }
    if (t.loop_entry != nullptr && (!t.loop_read || t.loop_read->is_no_memory())) {
        t.loop_read = note_read(extract_entry(*t.loop_entry, t.loop_bytes, gate));
    }
    const bool refused = t.track_read->is_no_memory() || (t.loop_read && t.loop_read->is_no_memory());
    const bool readable = static_cast<bool>(*t.track_read);
    if (plan_.read(track, refused, readable) && readable) {
        t.entry_on_account =
            room ? std::move(room) : ledger_.hold_entry(t.track_window->held_bytes() + t.loop_bytes.size());
    }
}

void conversion::compare(const joint_step& joint)
{
    track_record& t = tracks_[joint.track];
    if (joint.joint >= t.tails.size()) {
        return;
    }
    held_tail tail = std::move(t.tails[joint.joint]);
    t.tails[joint.joint] = {};
    if (joint.compare) {
        const planned_track& planned = plan_.track(joint.track);
        const bool agree = joint_agrees(music_, planned.predicted_offset, planned.pieces[joint.joint],
                                        t.open.stream.frame_bytes, tail.bytes, coordinator_scratch,
                                        sizeof coordinator_scratch);
        plan_.joint_compared(joint.track, joint.joint, agree);
    }
}

void conversion::left_out(std::size_t track, track_fault fault, conversion_result& result)
{
    if (fault == track_fault::no_memory) {
        short_of_memory_ = true;
    }
    observer_.track_left_out(*tracks_[track].key, fault);
    ++result.tracks_left_out;
}

// Nothing more is committed: this track and every later one are left out.
void conversion::stop_at(std::size_t track, conversion_failure failure, track_fault fault, conversion_result& result)
{
    result.failure = failure;
    for (std::size_t later = track; later < tracks_.size(); ++later) {
        observer_.track_left_out(*tracks_[later].key, fault);
        ++result.tracks_left_out;
    }
    plan_.committed(track, commit_verdict::stop);
}

// The room that writes past the committed end hold is given back before the track is written there alone.
void conversion::cut(std::size_t track, conversion_result& result)
{
    if (const platform::file_status cut = music_.cut_to(plan_.committed_end()); !cut) {
        stop_at(track, music_write_failure(cut.error), track_fault::write_failed, result);
        return;
    }
    plan_.cut_done();
}

// A failed read of an entry is a failed read of archive B (the reader's failure is sticky): the first is the run's.
outcome conversion::note_read(outcome read)
{
    if (!read && !read.is_no_memory() && archive_failure_.what == failure_kind::none) {
        archive_failure_ = {failure_kind::read_failed, run_file::archive_b, read.error()};
    }
    return read;
}

// A track decoded alone reads its entry from the archive as every decode does; once a read of the file has failed,
// nothing more is read from it.
void conversion::decode_alone(std::size_t track)
{
    plan_.decode_alone(track, !tracks_[track].track_entry.reader->failed);
}

// A decode's read of the archive file failed: the reader's sticky failure, as a failed extraction records it, and
// the run's failure when it is the first.
void conversion::note_decode_read(track_record& t, int error)
{
    archive_reader& reader = *t.track_entry.reader;
    if (!reader.failed) {
        reader.failed = true;
        reader.error = error;
    }
    if (archive_failure_.what == failure_kind::none) {
        archive_failure_ = {failure_kind::read_failed, run_file::archive_b, error};
    }
}

// An open's read of the archive file failed: a failed read of its entry.
void conversion::note_open_read(std::size_t track, int error)
{
    note_decode_read(tracks_[track], error);
    unread_from_ = std::min(unread_from_, track);
}

void conversion::commit(std::size_t track, const music_list& titles, index_file& index, conversion_result& result)
{
    track_record& t = tracks_[track];
    if (index.failed()) {
        // The header could not be written: no line can follow it.
        stop_at(track, index_write_failure(index.error()), track_fault::index_failed,
                result);
        return;
    }
    const outcome track_read = track > unread_from_ ? outcome(outcome::failed) : *t.track_read;
    const commit_ruling ruling = judge_commit({plan_.committed_end(), settings_.end_limit, track_read,
                                               t.loop_read, t.open.stream.result, t.open.stream.pcm_length,
                                               plan_.track(track).decode});
    switch (ruling.what) {
    case commit_ruling::kind::left_out:
        left_out(track, ruling.fault, result);
        plan_.committed(track, commit_verdict::left_out);
        return;
    case commit_ruling::kind::redo: plan_.committed(track, commit_verdict::redo); return;
    case commit_ruling::kind::decode: decode_alone(track); return;
    case commit_ruling::kind::stop:
        stop_at(track, music_write_failure(ruling.error), track_fault::write_failed, result);
        return;
    case commit_ruling::kind::written: write(track, ruling.move, titles, index, result); return;
    }
}

// A track decoded where tracks before it did not take all the room they were predicted to is moved down to its
// true place first.
platform::file_status conversion::move_into_place(std::size_t track)
{
    const std::uint64_t from = plan_.track(track).decode.offset;
    return music_.move_down(from, plan_.committed_end(), tracks_[track].open.stream.pcm_length, coordinator_scratch,
                            sizeof coordinator_scratch);
}

// The track's PCM at its true place, then its index line.
void conversion::write(std::size_t track, bool move, const music_list& titles, index_file& index,
                       conversion_result& result)
{
    track_record& t = tracks_[track];
    const std::uint64_t true_offset = plan_.committed_end();
    if (const platform::file_status moved = move ? move_into_place(track) : platform::file_status{}; !moved) {
        // The room that tracks written ahead hold may be what the move lacks: with that given back, the track is
        // written again alone, and only a failure then counts.
        if (is_space_error(moved.error) && !plan_.written_alone(track)) {
            plan_.committed(track, commit_verdict::short_of_space);
            return;
        }
        stop_at(track, music_write_failure(moved.error), track_fault::write_failed, result);
        return;
    }
    const loop_points points = t.open.has_points ? t.open.points : loop_points{0, t.open.stream.pcm_length};
    const auto title = titles.find(*t.key);
    index.write_line(static_cast<std::uint32_t>(true_offset), points, title != titles.end() ? title->second : *t.key);
    if (index.failed()) {
        // The room that tracks written ahead hold may be what the line lacks: with that given back, the track and
        // its line are written again alone, and only a failure then counts.
        if (is_space_error(index.error()) && !plan_.written_alone(track) && index.forget_failure()) {
            plan_.committed(track, commit_verdict::short_of_space);
            return;
        }
        // Its line is not in the index, so its PCM is not part of music.dat.
        stop_at(track, index_write_failure(index.error()), track_fault::index_failed,
                result);
        return;
    }
    plan_.committed(track, commit_verdict::written);
    ++result.tracks_written;
    if (t.loop_read && *t.loop_read && !t.open.has_points) {
        observer_.loop_entry_unread(*t.key);
    }
    observer_.track_written(*t.key, plan_.committed_end());
}

void conversion::coordinate(const music_list& titles, index_file& index, conversion_result& result)
{
    bool total_told = false;
    std::size_t layout_told = 0;
    std::uint64_t reserved_to = 0;
    for (;;) {
        // A signal stops the run between two steps: every commit so far is whole, and none follows.
        if (platform::interrupt_signal() != 0) {
            result.interrupted = true;
            return;
        }
        plan_.lay_out_ready();
        // The blocks of each track laid out are allocated ahead of its writes, in key order, so that the writes
        // need not reserve them one by one; once a disk was found full, every track is written alone instead.
        if (plan_.layout_end() > reserved_to && plan_.alone_from() == SIZE_MAX) {
            music_.reserve(reserved_to, plan_.layout_end() - reserved_to);
            reserved_to = plan_.layout_end();
        }
        if (plan_.laid_out() != layout_told) {
            layout_told = plan_.laid_out();
            observer_.tracks_laid_out(layout_told, plan_.layout_end());
        }
        if (!total_told && plan_.all_laid_out()) {
            total_told = true;
            observer_.pcm_total_known(plan_.layout_end());
        }
        carry_out();
        const std::size_t mark = box_.mark();
        entry_hold room;
        const decision next = next_step(room);
        switch (next.what) {
        case decision::kind::finish: return;
        case decision::kind::read: read(next.track, std::move(room)); break;
        case decision::kind::commit:
            commit(next.track, titles, index, result);
            if (plan_.next_commit() > next.track) {
                seam_.track_committed(next.track);
            }
            break;
        case decision::kind::cut: cut(next.track, result); break;
        case decision::kind::alone: decode_alone(next.track); break;
        case decision::kind::wait: seam_.coordinator_waits(); break;
        }
        const bool wait = next.what == decision::kind::wait && !std::exchange(refused_now_, false);
        for (completion& finished : box_.take(wait, mark)) {
            apply(finished);
        }
        void_from_.store(plan_.void_from());
    }
}

}  // namespace

int convert_tracks(const std::wstring& game_folder, const music_list& titles, const entry_catalogue& tracks,
                   const entry_catalogue& loops, const conversion_settings& settings, conversion_result& result,
                   const conversion_services& services)
{
    std::vector<track_record> records(tracks.size());
    {
        std::size_t i = 0;
        for (const auto& [key, track] : tracks) {
            records[i].key = &key;
            records[i].track_entry = track;
            if (const auto loop = loops.find(key); loop != loops.end()) {
                records[i].loop_entry = &loop->second;
            }
            ++i;
        }
    }

    run_outputs files(services.writer);
    music_file& music = files.music;
    index_file& index = files.index;
    conversion_settings run_settings = settings;
    run_settings.workers = std::max<std::size_t>(settings.workers, 1);
    conversion pipeline(std::move(records), run_settings, services, music);
    // One worker must start before any file is opened; the others start as the work asks for them.
    std::string thread_error;
    if (!pipeline.start_first_worker(thread_error)) {
        result.message = no_worker_message(run_settings.worker_stack, thread_error);
        result.failure.what = failure_kind::no_thread;
        return 1;
    }

    if (const output_opening opened = files.open(form_output_paths(game_folder)); !opened) {
        result.failure = {opened.what == output_opening::status::busy ? failure_kind::folder_busy
                                                                       : failure_kind::not_created,
                          opened.file, opened.error};
        return 1;
    }

    index.write_header();
    services.observer.get().conversion_started(tracks.size());

    pipeline.coordinate(titles, index, result);
    result.workers_ran = pipeline.workers_started();
    pipeline.stop();
    // Bytes past the last committed track (tracks left out, or written where a track before them failed) are
    // never part of the file. A device (/dev/null, /dev/full) has no length to cut.
    const platform::file_status cut = music.cut_to(pipeline.committed_end());
    if (!cut && result.failure.what == failure_kind::none) {
        result.failure = music_write_failure(cut.error);
    }
    result.music_bytes = pipeline.committed_end();

    files.close();
    if (result.failure.what == failure_kind::none) {
        if (const output_failure failed = files.first_failure(); failed.failed) {
            result.failure = {failure_kind::write_failed, failed.file, failed.error};
        } else if (pipeline.archive_failure().what != failure_kind::none) {
            result.failure = pipeline.archive_failure();
        } else if (pipeline.short_of_memory()) {
            result.failure.what = failure_kind::no_memory;
        }
    }
    // The tool's outputs stay as they are; a failed archive read or file write, or storage that could not be
    // had, only changes the status, so that a partial music.dat is never reported as a finished one.
    return result.failure.what == failure_kind::none ? 0 : 1;
}

}  // namespace kelvane
