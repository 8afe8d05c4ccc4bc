// convert_tracks: every track of archive B to music.dat, and its line in titles_th105.txt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "archive/entry_catalogue.h"
#include "core/storage_gate.h"
#include "driver/conversion/work_probe.h"
#include "driver/report/conversion_report.h"
#include "driver/large_stack.h"
#include "driver/outputs/music_file.h"
#include "driver/outputs/output_writer.h"
#include "driver/settings.h"
#include "musiclist/music_list.h"

namespace kelvane {

// Points of the run where a test may hold it (or deliver a signal), to force an order of events that timing alone
// would seldom give, make an allocation fail or look in on a decode (work_probe). None changes what the run does;
// the empty seam (this class itself) does nothing at any of them.
class conversion_seam : public work_probe {
public:
    virtual ~conversion_seam() = default;
    // On a worker, once a task of the track is done and before the coordinator can hear of it.
    virtual void task_finished(std::size_t /*track*/) {}
    // On the coordinator, each time it has nothing to do until a task ends.
    virtual void coordinator_waits() {}
    // On the coordinator, once a track is committed or left out.
    virtual void track_committed(std::size_t /*track*/) {}
    // On the coordinator, before it waits for the workers to end: nothing may be held from here on.
    virtual void conversion_ends() {}
    // On the coordinator, once every hold of the run is given back, just before the memory ledger ends: the
    // bytes still on its account (none, unless a token outlived what owns it).
    virtual void account_settled(std::uint64_t /*held_bytes*/) {}
};

// The seam of a run that no test holds.
[[nodiscard]] inline conversion_seam& empty_seam() noexcept
{
    static conversion_seam empty;
    return empty;
}

// What a conversion is asked and what the run derived for it: values only. None of it changes a byte of the
// outputs or the status, but end_limit.
struct conversion_settings {
    std::size_t workers = 1;                    // decoding threads wanted, started as the work asks for them
    std::int64_t piece_frames = default_piece_frames;
    bool balanced_pieces = false;               // the work left sets the pieces of tracks longer than piece_frames
    std::uint64_t memory_budget = UINT64_MAX;   // entry, decoder, tail and worker bytes held at once (one larger
                                                // decoder alone)
    std::size_t worker_stack = worker_stack_bytes;  // each worker's stack; deeper streams get threads of their own
    bool large_stack_room = true;               // a stream whose stack need cannot be told may run on the large stack
    std::uint64_t titles_bytes = 0;             // the music list's storage, on the budget's account for the run
    std::uint64_t end_limit = music_data_limit; // no track's PCM may end past this position of music.dat
};

// What a conversion works with: never null. The gate admits storage, the threads are started through the
// starter, the outputs' writes go through the writer, each track's fate is told to the observer (the silent one
// where nobody listens), and a test may hold the run at the seam (the empty one otherwise).
struct conversion_services {
    std::reference_wrapper<const storage_gate> gate = open_gate();
    std::reference_wrapper<const thread_starter> threads = system_thread_starter();
    std::reference_wrapper<const output_writer> writer = system_output_writer();
    std::reference_wrapper<conversion_observer> observer = silent_observer();
    std::reference_wrapper<conversion_seam> seam = empty_seam();
};

// Writes both files into game_folder; returns the run's exit status: 1 when an output file cannot be opened,
// an archive read or a file write failed on the way, or storage for an entry or a track's PCM could not be had;
// else 0. When not even one decoding thread can be started, it returns 1 before any file is opened, with the
// reason in result.message. result tells the cause of a status 1 and the counts of the run. Once
// platform::interrupt_signal tells of a signal, no track is committed any more, no new work starts, and music.dat
// is cut to the tracks the index lists (result.interrupted).
[[nodiscard]] int convert_tracks(const std::wstring& game_folder, const music_list& titles,
                                 const entry_catalogue& tracks, const entry_catalogue& loops,
                                 const conversion_settings& settings, conversion_result& result,
                                 const conversion_services& services = {});

}  // namespace kelvane
