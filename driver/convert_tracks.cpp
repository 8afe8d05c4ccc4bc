// convert_tracks: tracks read in key order, opened and laid out at their predicted places, cut into pieces that
// workers decode straight into music.dat, and committed one at a time in key order by today's rules.
#include "driver/convert_tracks.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "audio/pcm_sink.h"
#include "audio/setup_header.h"
#include "audio/stream_scan.h"
#include "audio/track_decoder.h"
#include "driver/paths.h"
#include "driver/piece_schedule.h"
#include "platform/platform.h"
#include "text/text_conversion.h"

namespace kelvane {
namespace {

void write_hex_field(index_output& index, std::uint32_t value)
{
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(value));
    index.write(std::string_view(digits, 8));
}

// The archive file's failure state is sticky, so a read that failed on any track still shows at the end.
bool archive_read_failed(const entry_catalogue& tracks)
{
    return !tracks.empty() && tracks.begin()->second.reader->failed;
}

std::string no_worker_message(const std::string& error)
{
    return "kelvane: no decoding thread could be started (a thread with a " +
           std::to_string(large_stack_bytes >> 20) + " MiB stack): " + error;
}

// How a track's decode ended, as the commit sees it.
enum class decode_end : unsigned char {
    pending,       // not yet decided
    filled,        // every byte of the track is at written_at
    failed,        // the stream cannot be decoded whole (fault says why)
    no_memory,     // storage for its decode could not be had
    write_failed,  // the stream decodes whole, but a write of its bytes failed
};

// What the commit of one track came to.
enum class commit_result : unsigned char { written, left_out, redo, stop };

// What opening a track's stream told: whether it opened, and then its length, frame size, frames and links; and
// the entry's bytes that the library is given (up to the end of its last page).
struct opened_stream {
    open_result result = open_result::not_vorbis;
    std::uint32_t pcm_length = 0;
    std::uint32_t frame_bytes = 0;
    std::int64_t frames = 0;
    long links = 0;
    std::size_t bytes = 0;
};

// One track on its way. The coordinator owns the read and layout parts; a worker writes the open and decode
// parts under the conversion's lock (or alone on the track, for the task that finishes it).
struct track_job {
    const std::string* key = nullptr;
    entry_ref track_entry;
    const entry_ref* loop_entry = nullptr;  // null: the track has no loop-point entry

    std::optional<outcome> track_read;
    memory_stream track_bytes;
    std::optional<outcome> loop_read;
    memory_stream loop_bytes;
    bool read_done = false;

    // The open, by a worker.
    bool open_done = false;
    opened_stream stream;
    bool has_points = false;
    loop_points points;

    // The layout, by the coordinator.
    bool laid_out = false;
    std::uint64_t predicted = 0;
    std::vector<piece_span> pieces;  // cut into them when there are several and the scan found it clean

    // The decode.
    std::size_t tasks_left = 0;
    bool scan_clean = false;
    bool piece_failed = false;
    bool piece_no_memory = false;
    bool write_failed = false;
    int write_error = 0;
    std::uint64_t decoder_bytes = 0;  // what one decoder of the stream is counted at
    std::vector<std::string> tails;  // per joint: the frames decoded past the end of the piece before it
    decode_end end = decode_end::pending;
    track_fault fault = track_fault::damaged_stream;
    std::uint64_t written_at = 0;
    bool entry_held = false;  // its entry bytes count against the budget
};

// Frames decoded past a piece's end, compared with what the pieces after the joint wrote.
constexpr std::int64_t joint_frames = 8192;
// Each worker's buffer, kept from task to task.
constexpr std::size_t buffer_capacity = std::size_t{512} << 10;
// What a decoder is counted at when its setup header cannot be read ahead of the library, which then judges the
// stream itself (and refuses it, as a rule).
constexpr std::uint64_t unread_decoder_bytes = std::uint64_t{16} << 20;

class conversion {
public:
    conversion(std::vector<track_job>& jobs, const conversion_settings& settings, pcm_sink& sink)
        : jobs_(jobs), settings_(settings), sink_(sink), schedule_(settings.workers)
    {
    }
    conversion(const conversion&) = delete;
    conversion& operator=(const conversion&) = delete;
    ~conversion() { stop_workers(); }

    // Starts one worker; false with the system's error text.
    bool start_worker(std::string& error);
    // The coordinator: reads, lays out and commits every track; writes the index lines.
    void run(const music_list& titles, index_output& index, conversion_result& result);
    void stop_workers() noexcept;

    [[nodiscard]] bool storage_refused() const noexcept { return storage_refused_; }
    [[nodiscard]] std::uint64_t music_end() const noexcept { return true_end_; }

private:
    // The memory one decoder is counted at, held from its admission and given back when the lease ends, by
    // whatever way its owner leaves.
    class decoder_lease {
    public:
        decoder_lease() = default;
        decoder_lease(conversion& owner, std::uint64_t bytes) : owner_(&owner), bytes_(bytes) {}
        decoder_lease(decoder_lease&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), bytes_(other.bytes_)
        {
        }
        decoder_lease& operator=(decoder_lease&&) = delete;
        decoder_lease(const decoder_lease&) = delete;
        decoder_lease& operator=(const decoder_lease&) = delete;
        // The lease ends on the thread that decoded: the stack its set-up made resident goes back first, so that
        // what is given back is really free.
        ~decoder_lease()
        {
            if (owner_ != nullptr) {
                platform::discard_unused_stack();
                owner_->give_back(bytes_);
            }
        }
        [[nodiscard]] explicit operator bool() const noexcept { return owner_ != nullptr; }

    private:
        conversion* owner_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    // A decoder of bytes waits until it fits the budget beside what is held, or no other decoder is held; one
    // larger than the whole budget by itself is refused (an empty lease), at any worker count alike.
    decoder_lease admit_decoder(std::uint64_t bytes);
    void give_back(std::uint64_t bytes);

    struct worker_buffer {
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
    };

    void work() noexcept;
    void run_task(const task& t, worker_buffer& buffer);
    void open_track(track_job& job);
    void decode_piece(track_job& job, std::size_t piece, worker_buffer& buffer);
    void decode_whole(track_job& job, std::uint64_t offset, worker_buffer& buffer);
    void finish_task(track_job& job, std::size_t track);
    bool joints_agree(track_job& job);
    // Storage for a task's buffer: the gate's admission and the buffer itself; asked again alone when refused
    // while other workers are busy. Null when it cannot be had.
    char* admit_buffer(worker_buffer& buffer, std::size_t bytes);

    bool read_next(std::unique_lock<std::mutex>& lock);
    void lay_out(std::size_t track);
    bool is_final(const track_job& job) const;
    commit_result commit(track_job& job, const music_list& titles, index_output& index, conversion_result& result);
    void release_entry(track_job& job);

    std::vector<track_job>& jobs_;
    const conversion_settings& settings_;
    pcm_sink& sink_;

    std::mutex mutex_;
    std::condition_variable work_ready_;  // workers wait for tasks
    std::condition_variable changed_;     // the coordinator waits for opens and completions
    std::condition_variable alone_;       // a refused worker waits for the others to be idle
    std::condition_variable room_;        // a decoder waits for room in the budget
    piece_schedule schedule_;
    bool closing_ = false;
    std::size_t busy_ = 0;       // workers running a task
    std::size_t idle_ = 0;       // workers waiting for one
    std::size_t alone_wanted_ = 0;
    bool alone_running_ = false;
    std::vector<large_stack_thread> threads_;
    std::vector<worker_buffer> idle_buffers_;
    std::uint64_t held_bytes_ = 0;  // the entries read and the decoders admitted
    std::size_t decoders_held_ = 0;

    // The coordinator's own.
    std::size_t next_read_ = 0;
    std::size_t next_layout_ = 0;
    std::size_t next_commit_ = 0;
    bool read_again_ = false;
    bool workers_refused_ = false;
    std::uint64_t true_end_ = 0;
    bool storage_refused_ = false;
};

bool conversion::start_worker(std::string& error)
{
    large_stack_thread thread;
    if (!settings_.threads->start(thread, [this] { work(); }, error)) {
        return false;
    }
    const std::lock_guard lock(mutex_);
    threads_.push_back(std::move(thread));
    return true;
}

void conversion::stop_workers() noexcept
{
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
        work_ready_.notify_all();
        alone_.notify_all();
        room_.notify_all();
    }
    for (large_stack_thread& thread : threads_) {
        thread.join();
    }
    threads_.clear();
}

void conversion::work() noexcept
{
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        changed_.notify_all();
        work_ready_.wait(lock, [&] { return closing_ || (schedule_.has_task() && alone_wanted_ == 0); });
        --idle_;
        if (closing_) {
            return;
        }
        const task next = schedule_.take();
        ++busy_;
        changed_.notify_all();  // the queue is shorter: the coordinator may read ahead
        // Buffers go back to one pool between tasks, so that a retry alone can give every idle one back.
        worker_buffer buffer;
        if (!idle_buffers_.empty()) {
            buffer = std::move(idle_buffers_.back());
            idle_buffers_.pop_back();
        }
        lock.unlock();
        run_task(next, buffer);
        lock.lock();
        if (buffer.bytes) {
            idle_buffers_.push_back(std::move(buffer));
        }
        --busy_;
        alone_.notify_all();
    }
}

void conversion::run_task(const task& t, worker_buffer& buffer)
{
    track_job& job = jobs_[t.track];
    try {
        switch (t.kind) {
        case task_kind::open: open_track(job); return;
        case task_kind::piece: decode_piece(job, t.piece, buffer); break;
        case task_kind::whole: decode_whole(job, t.offset, buffer); break;
        }
    } catch (const std::bad_alloc&) {
        // Storage that a step of the decode needed (a joint's frames, the library's own) ran out.
        {
            const std::lock_guard lock(mutex_);
            switch (t.kind) {
            case task_kind::open:
                job.stream.result = open_result::no_memory;
                job.open_done = true;
                changed_.notify_all();
                return;
            case task_kind::piece: job.piece_no_memory = true; break;
            case task_kind::whole:
                job.end = decode_end::no_memory;
                job.fault = track_fault::out_of_memory;
                break;
            }
        }
        finish_task(job, t.track);
        return;
    }
    finish_task(job, t.track);
}

conversion::decoder_lease conversion::admit_decoder(std::uint64_t bytes)
{
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] {
        return closing_ || decoders_held_ == 0 || bytes <= settings_.pcm_budget - std::min(settings_.pcm_budget, held_bytes_);
    });
    if (closing_ || bytes > settings_.pcm_budget) {
        return {};
    }
    held_bytes_ += bytes;
    ++decoders_held_;
    return {*this, bytes};
}

void conversion::give_back(std::uint64_t bytes)
{
    const std::lock_guard lock(mutex_);
    held_bytes_ -= bytes;
    --decoders_held_;
    room_.notify_all();
    changed_.notify_all();
}

void conversion::open_track(track_job& job)
{
    // The decoder's memory is known from the setup header before the library allocates it.
    decoder_estimate estimate;
    const std::uint64_t decoder_bytes =
        estimate_decoder_memory(job.track_bytes.data(), job.track_bytes.size(), estimate)
            ? estimate.heap_bytes + estimate.stack_bytes
            : unread_decoder_bytes;
    // The library is given the bytes up to the end of the last page, so that it never searches trailing junk for
    // the last page (a search that rescans from each earlier chunk to the same end).
    const std::size_t stream_bytes = find_stream_end(job.track_bytes.data(), job.track_bytes.size());
    opened_stream stream{open_result::no_memory};
    stream.bytes = stream_bytes;
    bool clean = false;
    if (const decoder_lease lease = admit_decoder(decoder_bytes)) {
        {
            track_decoder decoder;
            stream = {decoder.open(job.track_bytes.data(), stream_bytes), decoder.pcm_length(), decoder.frame_bytes(),
                      decoder.frames(), decoder.links(), stream_bytes};
        }
        // Only a single link that the scan finds clean may be cut; the scan comes first, so that a stream whose
        // claimed length is not in its pages is never cut into pieces that it cannot fill. The decoder's tables
        // are gone before the scan builds its own.
        clean = stream.result == open_result::opened && stream.frames > settings_.piece_frames && stream.links == 1 &&
                scan_is_clean(job.track_bytes.data(), stream_bytes);
    }
    loop_points points;
    const bool has_points = job.loop_read && *job.loop_read &&
                            read_loop_points(job.loop_bytes, entry_size(*job.loop_entry), points);
    const std::lock_guard lock(mutex_);
    job.stream = stream;
    job.decoder_bytes = decoder_bytes;
    job.scan_clean = clean;
    job.has_points = has_points;
    job.points = points;
    job.loop_bytes = memory_stream();
    job.open_done = true;
    changed_.notify_all();
}

char* conversion::admit_buffer(worker_buffer& buffer, std::size_t bytes)
{
    const auto reserve = [&]() -> char* {
        if (!settings_.gate->admit(storage_use::pcm, bytes)) {
            return nullptr;
        }
        if (buffer.capacity < bytes) {
            buffer.bytes.reset(new (std::nothrow) char[bytes]);
            buffer.capacity = buffer.bytes ? bytes : 0;
        }
        return buffer.bytes.get();
    };
    if (char* storage = reserve(); storage != nullptr || bytes == 0) {
        return storage;
    }
    // Refused while others may hold memory: asked again once every other worker is idle, one worker at a time,
    // so that only a refusal with the room of one worker counts.
    std::unique_lock lock(mutex_);
    ++alone_wanted_;
    --busy_;
    alone_.wait(lock, [&] { return closing_ || (busy_ == 0 && !alone_running_); });
    alone_running_ = true;
    ++busy_;
    // Alone means with the room of one worker: the idle workers' buffers, and this one's, go back first.
    idle_buffers_.clear();
    buffer = worker_buffer();
    lock.unlock();
    char* storage = closing_ ? nullptr : reserve();
    lock.lock();
    alone_running_ = false;
    --alone_wanted_;
    alone_.notify_all();
    work_ready_.notify_all();
    return storage;
}

void conversion::decode_piece(track_job& job, std::size_t piece, worker_buffer& buffer)
{
    const piece_span span = job.pieces[piece];
    const std::uint32_t frame_bytes = job.stream.frame_bytes;
    const auto piece_bytes = static_cast<std::uint64_t>(span.end - span.first) * frame_bytes;
    char* storage = admit_buffer(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(piece_bytes, buffer_capacity)));
    const auto fail = [&](bool no_memory) {
        const std::lock_guard lock(mutex_);
        (no_memory ? job.piece_no_memory : job.piece_failed) = true;
    };
    if (storage == nullptr && piece_bytes != 0) {
        fail(true);
        return;
    }
    const decoder_lease lease = admit_decoder(job.decoder_bytes);
    if (!lease) {
        fail(true);
        return;
    }
    track_decoder decoder;
    const open_result opened = decoder.open(job.track_bytes.data(), job.stream.bytes);
    if (opened != open_result::opened) {
        fail(opened == open_result::no_memory);
        return;
    }
    if (span.first != 0 && !decoder.seek(span.first)) {
        fail(false);
        return;
    }
    std::uint64_t offset = job.predicted + static_cast<std::uint64_t>(span.first) * frame_bytes;
    for (std::uint64_t left = piece_bytes; left != 0;) {
        const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, buffer_capacity));
        if (decoder.read_pcm(storage, step) != read_result::filled) {
            fail(false);
            return;
        }
        int error = 0;
        if (!sink_.write_at(storage, step, offset, error)) {
            const std::lock_guard lock(mutex_);
            if (!job.write_failed) {
                job.write_failed = true;
                job.write_error = error;
            }
            return;
        }
        offset += step;
        left -= step;
    }
    if (piece + 1 < job.pieces.size()) {
        const std::int64_t past = std::min(joint_frames, job.stream.frames - span.end);
        std::string tail(static_cast<std::size_t>(past) * frame_bytes, '\0');
        if (decoder.read_pcm(tail.data(), static_cast<std::uint32_t>(tail.size())) != read_result::filled) {
            fail(false);
            return;
        }
        const std::lock_guard lock(mutex_);
        job.tails[piece] = std::move(tail);
    }
}

void conversion::decode_whole(track_job& job, std::uint64_t offset, worker_buffer& buffer)
{
    const std::uint32_t length = job.stream.pcm_length;
    char* storage = admit_buffer(buffer, std::min<std::size_t>(length, buffer_capacity));
    decode_end end = decode_end::filled;
    track_fault fault = track_fault::damaged_stream;
    bool write_failed = false;
    int write_error = 0;
    const decoder_lease lease = admit_decoder(job.decoder_bytes);
    track_decoder decoder;
    if ((storage == nullptr && length != 0) || !lease) {
        end = decode_end::no_memory;
        fault = track_fault::out_of_memory;
    } else if (const open_result opened = decoder.open(job.track_bytes.data(), job.stream.bytes);
               opened != open_result::opened) {
        end = opened == open_result::no_memory ? decode_end::no_memory : decode_end::failed;
        fault = fault_of(opened);
    } else {
        // After a failed write the decode goes on unwritten: a stream that fails to decode is a damaged
        // track whatever its writes came to, as when the whole track was decoded before its one write.
        std::uint64_t at = offset;
        for (std::uint32_t left = length; left != 0;) {
            const auto step = static_cast<std::uint32_t>(std::min<std::size_t>(left, buffer_capacity));
            if (const read_result read = decoder.read_pcm(storage, step); read != read_result::filled) {
                end = decode_end::failed;
                fault = fault_of(read);
                break;
            }
            if (!write_failed && !sink_.write_at(storage, step, at, write_error)) {
                write_failed = true;
            }
            at += step;
            left -= step;
        }
        if (end == decode_end::filled && write_failed) {
            end = decode_end::write_failed;
            fault = track_fault::write_failed;
        }
    }
    const std::lock_guard lock(mutex_);
    job.end = end;
    job.fault = fault;
    job.written_at = offset;
    if (end == decode_end::write_failed) {
        job.write_error = write_error;
    }
}

bool conversion::joints_agree(track_job& job)
{
    std::string written;
    for (std::size_t piece = 0; piece + 1 < job.pieces.size(); ++piece) {
        const std::string& tail = job.tails[piece];
        written.resize(tail.size());
        const std::uint64_t at = job.predicted + static_cast<std::uint64_t>(job.pieces[piece].end) * job.stream.frame_bytes;
        int error = 0;
        if (!sink_.read_at(written.data(), written.size(), at, error) || written != tail) {
            return false;
        }
    }
    return true;
}

// The last task of a track decides it: a cut (made only of a stream that the scan found clean) stands only when
// every piece filled its length from where it was asked to start, and every joint agrees; anything else sends the whole
// track to one worker, and only that decode counts.
void conversion::finish_task(track_job& job, std::size_t track)
{
    std::unique_lock lock(mutex_);
    if (--job.tasks_left != 0) {
        return;
    }
    if (job.end == decode_end::pending) {
        // A cut track whose pieces are all done; no other task touches it now.
        const bool no_memory = job.piece_no_memory;
        const bool write_failed = job.write_failed;
        const bool sound = !job.piece_failed && !no_memory && !write_failed;
        lock.unlock();
        const bool agrees = sound && joints_agree(job);
        lock.lock();
        job.tails.clear();
        if (no_memory) {
            job.end = decode_end::no_memory;
            job.fault = track_fault::out_of_memory;
        } else if (agrees) {
            job.end = decode_end::filled;
            job.written_at = job.predicted;
        } else {
            job.tasks_left = 1;
            schedule_.add_urgent({track, task_kind::whole, 0, job.predicted});
            work_ready_.notify_one();
            return;
        }
    }
    // A track whose bytes are all written needs its entry no more; one that must be decoded again keeps it.
    if (job.end == decode_end::filled) {
        release_entry(job);
    }
    changed_.notify_all();
}

bool conversion::is_final(const track_job& job) const
{
    if (!job.read_done) {
        return false;
    }
    if (!*job.track_read) {
        return true;
    }
    if (!job.open_done) {
        return false;
    }
    return job.stream.result != open_result::opened || job.end != decode_end::pending;
}

void conversion::release_entry(track_job& job)
{
    if (job.entry_held) {
        held_bytes_ -= job.track_bytes.size();
        job.entry_held = false;
    }
    job.track_bytes = memory_stream();
    job.loop_bytes = memory_stream();
}

// Reads the next track's entries without the lock; false when its storage was refused while other tracks are
// on their way (it is read again once they are committed).
bool conversion::read_next(std::unique_lock<std::mutex>& lock)
{
    track_job& job = jobs_[next_read_];
    const bool alone = next_commit_ == next_read_;
    lock.unlock();
    const storage_gate& gate = *settings_.gate;
    if (!job.track_read || job.track_read->is_no_memory()) {
        job.track_read = extract_entry(job.track_entry, job.track_bytes, gate);
    }
    if (job.loop_entry != nullptr && (!job.loop_read || job.loop_read->is_no_memory())) {
        job.loop_read = extract_entry(*job.loop_entry, job.loop_bytes, gate);
    }
    const bool refused = job.track_read->is_no_memory() || (job.loop_read && job.loop_read->is_no_memory());
    lock.lock();
    if (refused && !alone && !read_again_) {
        read_again_ = true;
        return false;
    }
    read_again_ = false;
    job.read_done = true;
    if (*job.track_read) {
        job.entry_held = true;
        held_bytes_ += job.track_bytes.size();
        schedule_.add_urgent({next_read_, task_kind::open});
        work_ready_.notify_one();
    }
    ++next_read_;
    return true;
}

void conversion::lay_out(std::size_t track)
{
    track_job& job = jobs_[track];
    job.laid_out = true;
    const bool opened = *job.track_read && job.stream.result == open_result::opened;
    job.predicted = schedule_.place(opened, job.stream.pcm_length);
    if (!opened) {
        release_entry(job);
        return;
    }
    job.pieces = cut_track(job.stream.frames, settings_.piece_frames);
    if (job.pieces.size() > 1 && job.scan_clean) {
        job.tasks_left = job.pieces.size();
        job.tails.resize(job.pieces.size() - 1);
        for (std::size_t piece = 0; piece < job.pieces.size(); ++piece) {
            schedule_.add({track, task_kind::piece, piece});
        }
    } else {
        job.tasks_left = 1;
        schedule_.add({track, task_kind::whole, 0, job.predicted});
    }
    work_ready_.notify_all();
}

// The rules that depend on the tracks before, in the order the tool has always applied them, then the bytes
// at their true place and the index line.
commit_result conversion::commit(track_job& job, const music_list& titles, index_output& index,
                                 conversion_result& result)
{
    const std::uint64_t offset = true_end_;
    const auto left_out = [&](track_fault fault) {
        if (fault == track_fault::out_of_memory) {
            storage_refused_ = true;
        }
        if (settings_.observer != nullptr) {
            settings_.observer->track_left_out(*job.key, fault);
        }
        ++result.tracks_left_out;
        return commit_result::left_out;
    };
    // An offset of 2^32 cannot be written, not even for a track with no samples.
    if (offset >= music_data_limit) {
        return left_out(track_fault::past_limit);
    }
    if (job.track_read->is_no_memory()) {
        return left_out(track_fault::out_of_memory);
    }
    if (!*job.track_read) {
        return left_out(track_fault::archive_read);
    }
    if (job.stream.result != open_result::opened) {
        return left_out(fault_of(job.stream.result));
    }
    // A track that would end past the limit fails alone, whatever its decode came to.
    if (job.stream.pcm_length > (offset >= settings_.end_limit ? 0 : settings_.end_limit - offset)) {
        return left_out(track_fault::past_limit);
    }
    if (job.end == decode_end::failed || job.end == decode_end::no_memory) {
        return left_out(job.fault);
    }
    // Without its loop entry the track's index line would be wrong, not merely loopless: leave it out.
    if (job.loop_read && job.loop_read->is_no_memory()) {
        return left_out(track_fault::out_of_memory);
    }
    if (job.end == decode_end::write_failed) {
        // Written at a place that tracks before it did not take, the write may fail where its true place would
        // not: it is decoded again there, and only that write counts.
        if (job.written_at != offset) {
            return commit_result::redo;
        }
        result.failure = {conversion_failure::kind::music_write_failed, job.write_error};
        return commit_result::stop;
    }
    if (job.written_at != offset) {
        char buffer[64 * 1024];
        int error = 0;
        if (!sink_.move_down(job.written_at, offset, job.stream.pcm_length, buffer, sizeof buffer, error)) {
            result.failure = {conversion_failure::kind::music_write_failed, error};
            return commit_result::stop;
        }
    }
    const loop_points points = job.has_points ? job.points : loop_points{0, job.stream.pcm_length};
    const auto title = titles.find(*job.key);
    write_index_line(index, static_cast<std::uint32_t>(offset), points,
                     title != titles.end() ? title->second : *job.key);
    true_end_ = offset + job.stream.pcm_length;
    ++result.tracks_written;
    if (settings_.observer != nullptr) {
        if (job.loop_read && *job.loop_read && !job.has_points) {
            settings_.observer->loop_entry_unread(*job.key);
        }
        settings_.observer->track_written(*job.key, true_end_);
    }
    return commit_result::written;
}

void conversion::run(const music_list& titles, index_output& index, conversion_result& result)
{
    std::unique_lock lock(mutex_);
    while (next_commit_ < jobs_.size()) {
        // Lay out every track whose open is known, in key order.
        while (next_layout_ < next_read_ && jobs_[next_layout_].read_done &&
               (!*jobs_[next_layout_].track_read || jobs_[next_layout_].open_done)) {
            lay_out(next_layout_++);
        }
        // Workers are started as the queued work asks for them, up to the count wanted; one that cannot be
        // started is simply not there. Every step that lets go of the lock starts the round again.
        if (!workers_refused_ && threads_.size() < settings_.workers && schedule_.queued() > idle_) {
            lock.unlock();
            std::string ignored;
            workers_refused_ = !start_worker(ignored);
            lock.lock();
            continue;
        }
        track_job& front = jobs_[next_commit_];
        if (front.laid_out && is_final(front)) {
            lock.unlock();
            const commit_result committed = commit(front, titles, index, result);
            lock.lock();
            if (committed == commit_result::redo) {
                front.end = decode_end::pending;
                front.write_failed = false;
                front.tasks_left = 1;
                schedule_.add_urgent({next_commit_, task_kind::whole, 0, true_end_});
                work_ready_.notify_one();
                continue;
            }
            release_entry(front);
            if (committed == commit_result::stop) {
                // Nothing more is committed: this track and every later one are left out.
                for (std::size_t track = next_commit_; track < jobs_.size(); ++track) {
                    if (settings_.observer != nullptr) {
                        settings_.observer->track_left_out(*jobs_[track].key, track_fault::write_failed);
                    }
                    ++result.tracks_left_out;
                }
                return;
            }
            ++next_commit_;
            continue;
        }
        const bool within_budget = held_bytes_ == 0 || held_bytes_ <= settings_.pcm_budget;
        const bool may_read = next_read_ < jobs_.size() &&
                              (read_again_ ? next_commit_ == next_read_
                                           : within_budget && schedule_.wants_reading(next_read_ - next_layout_));
        if (may_read) {
            read_next(lock);
            continue;
        }
        changed_.wait(lock);
    }
}

}  // namespace

void write_index_line(index_output& index, std::uint32_t track_offset, const loop_points& points,
                      const std::string& title)
{
    write_hex_field(index, track_offset);
    index.write(",");
    write_hex_field(index, points.intro_bytes);
    index.write(",");
    write_hex_field(index, points.loop_bytes);
    index.write(",");
    index.write(title);
    index.write("\n");
    index.flush();
}

int convert_tracks(const std::wstring& game_folder, const music_list& titles, const entry_catalogue& tracks,
                   const entry_catalogue& loops, const conversion_settings& settings, conversion_result& result)
{
    std::vector<track_job> jobs(tracks.size());
    {
        std::size_t i = 0;
        for (const auto& [key, track] : tracks) {
            jobs[i].key = &key;
            jobs[i].track_entry = track;
            if (const auto loop = loops.find(key); loop != loops.end()) {
                jobs[i].loop_entry = &loop->second;
            }
            ++i;
        }
    }

    pcm_sink pcm_output;
    conversion_settings run_settings = settings;
    run_settings.workers = std::max<std::size_t>(settings.workers, 1);
    conversion pipeline(jobs, run_settings, pcm_output);
    // One worker must start before any file is opened; the others start as the work asks for them.
    std::string thread_error;
    if (!pipeline.start_worker(thread_error)) {
        result.message = no_worker_message(thread_error);
        result.failure.what = conversion_failure::kind::no_thread;
        return 1;
    }

    if (!pcm_output.open(game_file(game_folder, L"music.dat"))) {
        result.failure = {conversion_failure::kind::music_not_created, platform::last_file_error()};
        return 1;
    }
    index_output index;
    if (!index.open(game_file(game_folder, L"titles_th105.txt"))) {
        pcm_output.close();
        result.failure = {conversion_failure::kind::index_not_created, index.error()};
        return 1;
    }

    index.write(index_header);
    index.write("\n");
    index.flush();
    if (settings.observer != nullptr) {
        settings.observer->conversion_started(jobs.size());
    }

    pipeline.run(titles, index, result);
    pipeline.stop_workers();
    // Bytes past the last committed track (tracks left out, or written where a track before them failed) are
    // never part of the file.
    int error = 0;
    const bool cut = pcm_output.truncate(pipeline.music_end(), error);
    if (!cut && result.failure.what == conversion_failure::kind::none) {
        result.failure = {conversion_failure::kind::music_write_failed, error};
    }
    result.music_bytes = pipeline.music_end();

    index.close();
    pcm_output.close();
    if (result.failure.what == conversion_failure::kind::none) {
        if (pcm_output.failed()) {
            result.failure = {conversion_failure::kind::music_write_failed, platform::last_file_error()};
        } else if (index.failed()) {
            result.failure = {conversion_failure::kind::index_write_failed, index.error()};
        } else if (archive_read_failed(tracks)) {
            result.failure = {conversion_failure::kind::archive_read_failed, tracks.begin()->second.reader->error};
        } else if (pipeline.storage_refused()) {
            result.failure.what = conversion_failure::kind::storage_refused;
        }
    }
    // The tool's outputs stay as they are; a failed archive read or file write, or storage that could not be
    // had, only changes the status, so that a partial music.dat is never reported as a finished one.
    return result.failure.what == conversion_failure::kind::none ? 0 : 1;
}

}  // namespace kelvane
