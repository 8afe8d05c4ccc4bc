// pcm_flight: the rule of how much decoded PCM the conversion holds at once, and the storage it is held in.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/outcome.h"
#include "core/storage_gate.h"
#include "audio/pcm_buffer.h"

namespace kelvane {

// Tracks take their turn in key order, each exactly once, and a track holds PCM from its turn until its PCM is
// written. At most max_tracks hold PCM at once, and together at most budget bytes, except that a track larger
// than the budget by itself may hold it while no other track does. Because turns go in key order and the
// tracks before a waiting one always finish, no track waits for ever. Storage that cannot be had while other
// tracks hold PCM is asked again once none does; only a refusal then counts. Thread-safe.
class pcm_flight {
public:
    pcm_flight(std::size_t max_tracks, std::uint64_t budget, const storage_gate& gate);
    pcm_flight(const pcm_flight&) = delete;
    pcm_flight& operator=(const pcm_flight&) = delete;

    // The turn of track order, which will hold bytes of PCM: waits for the turn and for room, then reserves.
    // done: storage holds at least bytes bytes (null for 0 bytes: nothing is held); no_memory: the storage
    // could not be had, nothing is held. Either way the turn passes to the next track.
    outcome admit(std::size_t order, std::uint32_t bytes, pcm_buffer*& storage);
    // The turn of a track that holds no PCM (it failed before its length was known).
    void pass(std::size_t order);
    // The PCM of an admitted track is written: its bytes and storage go back. storage may be null.
    void release(pcm_buffer* storage, std::uint32_t bytes);

    // Ends every wait at once: later admits refuse and passes return. For a conversion that stops early.
    void abandon() noexcept;

    // The most tracks and bytes that were held at once, for the tests of the rule.
    [[nodiscard]] std::size_t peak_tracks() const;
    [[nodiscard]] std::uint64_t peak_bytes() const;

private:
    void wait_for_turn(std::unique_lock<std::mutex>& lock, std::size_t order);
    void end_turn();

    const std::size_t max_tracks_;
    const std::uint64_t budget_;
    const storage_gate& gate_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool abandoned_ = false;
    std::size_t turn_ = 0;
    std::size_t held_tracks_ = 0;
    std::uint64_t held_bytes_ = 0;
    std::size_t peak_tracks_ = 0;
    std::uint64_t peak_bytes_ = 0;
    // Storage kept from track to track, the most recently used first, so that its pages are still resident.
    std::vector<std::unique_ptr<pcm_buffer>> idle_;
};

}  // namespace kelvane
