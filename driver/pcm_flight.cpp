// pcm_flight: turns in key order, a count and a byte budget, and one retry alone on a refusal.
#include "driver/pcm_flight.h"

#include <algorithm>

namespace kelvane {

// Hands out PCM buffers strictly in key order, within a track count and a byte budget. A caller
// takes its turn through admit() or pass(), and release() returns the buffer for reuse. One mutex
// guards the counts, and one condition variable serves every wait, so each change wakes all
// waiters.
pcm_flight::pcm_flight(std::size_t max_tracks, std::uint64_t budget, const storage_gate& gate)
    : max_tracks_(std::max<std::size_t>(max_tracks, 1)), budget_(budget), gate_(gate)
{
}

void pcm_flight::wait_for_turn(std::unique_lock<std::mutex>& lock, std::size_t order)
{
    changed_.wait(lock, [&] { return abandoned_ || turn_ == order; });
}

void pcm_flight::end_turn()
{
    ++turn_;
    changed_.notify_all();
}

outcome pcm_flight::admit(std::size_t order, std::uint32_t bytes, pcm_buffer*& storage)
{
    std::unique_lock lock(mutex_);
    wait_for_turn(lock, order);
    if (abandoned_) {
        return outcome::no_memory;
    }
    if (bytes == 0) {
        storage = nullptr;
        end_turn();
        return outcome::done;
    }
    // With a budget of 100 and 70 held, 30 bytes enter and 31 wait. A track larger than the budget
    // enters once nothing is held; min() then keeps the subtraction from wrapping below zero.
    changed_.wait(lock, [&] {
        return abandoned_ || held_tracks_ == 0 || (held_tracks_ < max_tracks_ && bytes <= budget_ - std::min(budget_, held_bytes_));
    });
    if (abandoned_) {
        return outcome::no_memory;
    }
    std::unique_ptr<pcm_buffer> buffer;
    if (idle_.empty()) {
        buffer = std::make_unique<pcm_buffer>();
    } else {
        buffer = std::move(idle_.back());
        idle_.pop_back();
    }
    const auto reserve = [&] { return gate_.admit(storage_use::pcm, bytes) && buffer->reserve(bytes) != nullptr; };
    bool reserved = reserve();
    // The turn is still held, so no later track can enter and the held count only falls until this
    // one retries alone.
    if (!reserved && held_tracks_ != 0) {
        changed_.wait(lock, [&] { return abandoned_ || held_tracks_ == 0; });
        reserved = !abandoned_ && reserve();
    }
    if (!reserved) {
        idle_.push_back(std::move(buffer));
        end_turn();
        return outcome::no_memory;
    }
    ++held_tracks_;
    held_bytes_ += bytes;
    peak_tracks_ = std::max(peak_tracks_, held_tracks_);
    peak_bytes_ = std::max(peak_bytes_, held_bytes_);
    // The caller owns the buffer until it hands it to release().
    storage = buffer.release();
    end_turn();
    return outcome::done;
}

// A key that skips admit() must come here, or all later keys wait until abandon().
void pcm_flight::pass(std::size_t order)
{
    std::unique_lock lock(mutex_);
    wait_for_turn(lock, order);
    end_turn();
}

void pcm_flight::release(pcm_buffer* storage, std::uint32_t bytes)
{
    if (storage == nullptr) {
        return;
    }
    storage->release();
    const std::lock_guard lock(mutex_);
    idle_.emplace_back(storage);
    --held_tracks_;
    // bytes must equal the figure given to admit(), or the budget drifts.
    held_bytes_ -= bytes;
    changed_.notify_all();
}

void pcm_flight::abandon() noexcept
{
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
    changed_.notify_all();
}

std::size_t pcm_flight::peak_tracks() const
{
    const std::lock_guard lock(mutex_);
    return peak_tracks_;
}

std::uint64_t pcm_flight::peak_bytes() const
{
    const std::lock_guard lock(mutex_);
    return peak_bytes_;
}

}  // namespace kelvane
