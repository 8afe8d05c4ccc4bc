// convert_tracks: tracks read in key order, decoded by a pool of workers, committed one at a time in key order.
#include "driver/convert_tracks.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "audio/pcm_sink.h"
#include "audio/track_decoder.h"
#include "driver/decoding_pool.h"
#include "driver/paths.h"
#include "driver/pcm_flight.h"
#include "text/text_conversion.h"

namespace kelvane {
namespace {

void write_hex_field(index_output& index, std::uint32_t value)
{
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(value));
    index.write(std::string_view(digits, 8));
}

// The output files are opened by wide path; on Linux the system gets its to_narrow bytes.
platform::system_path output_path(const std::wstring& game_folder, const wchar_t* name)
{
    return system_form(native_form(join_path(game_folder, name)));
}

// The archive file's failure state is sticky, so a read that failed on any track still shows at the end.
bool archive_read_failed(const entry_catalogue& tracks)
{
    return !tracks.empty() && tracks.begin()->second.reader->failed;
}

// One track on its way. The coordinator fills the read part before it submits the track; its worker fills the
// decode part; the coordinator reads both once the pool says the track has run. No field is shared otherwise.
struct track_job {
    const std::string* key = nullptr;
    entry_ref track_entry;
    const entry_ref* loop_entry = nullptr;  // null: the track has no loop-point entry

    std::optional<outcome> track_read;
    memory_stream track_bytes;
    std::optional<outcome> loop_read;
    memory_stream loop_bytes;

    bool length_known = false;  // the stream opened and passed the length rule
    std::uint32_t pcm_length = 0;
    outcome decoded = outcome::failed;
    pcm_buffer* pcm = nullptr;  // held from the track's turn until its PCM is written
    bool has_points = false;
    loop_points points;
};

// Reads what of the track's entries is not read yet, the track's entry first; true when storage for either
// could not be had.
bool read_entries(track_job& job, const storage_gate& gate)
{
    if (!job.track_read || job.track_read->is_no_memory()) {
        job.track_read = extract_entry(job.track_entry, job.track_bytes, gate);
    }
    if (job.loop_entry != nullptr && (!job.loop_read || job.loop_read->is_no_memory())) {
        job.loop_read = extract_entry(*job.loop_entry, job.loop_bytes, gate);
    }
    return job.track_read->is_no_memory() || (job.loop_read && job.loop_read->is_no_memory());
}

// The worker's part: the decode into storage of the track's own, and the loop points. It decides nothing that
// depends on another track.
void decode_job(track_job& job, std::size_t order, pcm_flight& flight)
{
    bool turn_taken = false;
    try {
        {
            track_decoder decoder;
            job.length_known = *job.track_read && decoder.open(job.track_bytes, job.pcm_length);
            if (!job.length_known) {
                turn_taken = true;
                flight.pass(order);
            } else {
                turn_taken = true;
                job.decoded = flight.admit(order, job.pcm_length, job.pcm);
                if (job.decoded && !decoder.read_pcm(job.pcm != nullptr ? job.pcm->data() : nullptr,
                                                     job.pcm_length)) {
                    job.decoded = outcome::failed;
                    flight.release(job.pcm, job.pcm_length);
                    job.pcm = nullptr;
                }
            }
        }
        if (job.loop_read && *job.loop_read) {
            job.has_points = read_loop_points(job.loop_bytes, entry_size(*job.loop_entry), job.points);
        }
        job.track_bytes = memory_stream();
        job.loop_bytes = memory_stream();
    } catch (...) {
        // The turn must pass all the same, or every later track would wait for it.
        if (!turn_taken) {
            flight.pass(order);
        }
        throw;
    }
}

// The commit of one track, after every track before it: the rules that depend on the tracks before, in the
// order the tool has always applied them, then the one write of its PCM and its index line. True when storage
// that the track needed could not be had.
bool commit_track(const track_job& job, const music_list& titles, pcm_sink& pcm_output, index_output& index)
{
    const std::uint64_t track_offset = pcm_output.position();
    // An offset of 2^32 cannot be written, not even for a track with no samples.
    if (track_offset >= music_data_limit) {
        return false;
    }
    if (job.track_read->is_no_memory()) {
        return true;
    }
    // A track that would end past the limit fails alone, whatever its decode came to.
    if (!*job.track_read || !job.length_known || job.pcm_length > pcm_output.room()) {
        return false;
    }
    if (!job.decoded) {
        return job.decoded.is_no_memory();
    }
    // Without its loop entry the track's index line would be wrong, not merely loopless: leave it out.
    if (job.loop_read && job.loop_read->is_no_memory()) {
        return true;
    }
    pcm_output.write(job.pcm != nullptr ? job.pcm->data() : nullptr, job.pcm_length);
    if (pcm_output.failed()) {
        return false;
    }
    loop_points points{0, job.pcm_length};
    if (job.has_points) {
        points = job.points;
    }
    const auto title = titles.find(*job.key);
    write_index_line(index, static_cast<std::uint32_t>(track_offset), points,
                     title != titles.end() ? title->second : *job.key);
    return false;
}

// Ends the flight's waits when the conversion leaves early, before the pool joins its workers.
class flight_guard {
public:
    explicit flight_guard(std::optional<pcm_flight>& flight) : flight_(flight) {}
    ~flight_guard()
    {
        if (flight_) {
            flight_->abandon();
        }
    }
    flight_guard(const flight_guard&) = delete;
    flight_guard& operator=(const flight_guard&) = delete;

private:
    std::optional<pcm_flight>& flight_;
};

std::string no_worker_message(const std::string& error)
{
    return "kelvane: no decoding thread could be started (a thread with a " +
           std::to_string(large_stack_bytes >> 20) + " MiB stack): " + error;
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
                   const entry_catalogue& loops, const conversion_settings& settings, conversion_result& result,
                   conversion_peaks* peaks)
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
    const storage_gate& gate = *settings.gate;

    // The flight exists before any job is submitted, and the workers touch it only through a job.
    std::optional<pcm_flight> flight;
    decoding_pool pool(jobs.size(), [&](std::size_t order) { decode_job(jobs[order], order, *flight); });
    std::string thread_error;
    const std::size_t wanted = std::clamp<std::size_t>(settings.workers, 1, std::max<std::size_t>(jobs.size(), 1));
    const std::size_t workers = pool.start(wanted, *settings.threads, thread_error);
    if (workers == 0) {
        result.message = no_worker_message(thread_error);
        result.failure.what = conversion_failure::kind::no_thread;
        return 1;
    }
    // At most one track more than the workers is in the conversion at once: read and waiting, decoding, or
    // decoded and waiting for its turn to be written.
    const std::size_t slots = workers + 1;
    flight.emplace(slots, settings.pcm_budget, gate);
    const flight_guard leave_early(flight);

    pcm_sink pcm_output;
    if (!pcm_output.open(output_path(game_folder, L"music.dat"))) {
        return 1;
    }
    index_output index;
    if (!index.open(output_path(game_folder, L"titles_th105.txt"))) {
        pcm_output.close();
        return 1;
    }
    pcm_output.set_end_limit(settings.end_limit);

    index.write(index_header);
    index.write("\n");
    index.flush();

    bool storage_refused = false;
    std::size_t next_read = 0;
    std::size_t in_conversion = 0;
    bool read_again = false;  // the next track's storage was refused while others were in the conversion
    for (std::size_t next_commit = 0; next_commit < jobs.size();) {
        // Reading goes first while there is room; a track refused storage is read again once it is alone.
        if (next_read < jobs.size() && (read_again ? in_conversion == 1 : in_conversion < slots)) {
            if (!read_again) {
                ++in_conversion;
            }
            const bool refused = read_entries(jobs[next_read], gate);
            read_again = refused && !read_again && in_conversion > 1;
            if (!read_again) {
                pool.submit(next_read++);
            }
            continue;
        }

        pool.wait_finished(next_commit);
        track_job& job = jobs[next_commit];
        storage_refused |= commit_track(job, titles, pcm_output, index);
        flight->release(job.pcm, job.pcm_length);
        job.pcm = nullptr;
        --in_conversion;
        ++next_commit;
    }
    pool.close();

    index.close();
    pcm_output.close();
    if (peaks != nullptr) {
        peaks->pcm_tracks = flight->peak_tracks();
        peaks->pcm_bytes = flight->peak_bytes();
    }
    // The tool's outputs stay as they are; a failed archive read or file write, or storage that could not be
    // had, only changes the status, so that a partial music.dat is never reported as a finished one.
    return archive_read_failed(tracks) || pcm_output.failed() || index.failed() || storage_refused ? 1 : 0;
}

}  // namespace kelvane
