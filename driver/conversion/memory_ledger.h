// memory_ledger: every byte the run holds on account (the entries read, the decoders admitted) against one
// budget, and the worker buffers lent from task to task. What it lends comes back as move-only tokens that give
// themselves back, whichever way their owner leaves.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kelvane {

class memory_ledger;

// Bytes on account until the token is given back: an entry's, from its read until the track needs them no more;
// a joint's tail, until the joint is compared; a worker's own memory (its buffer, its thread), for its life.
class entry_hold {
public:
    entry_hold() = default;
    entry_hold(entry_hold&& other) noexcept
        : ledger_(std::exchange(other.ledger_, nullptr)), bytes_(other.bytes_), standing_(other.standing_)
    {
    }
    entry_hold& operator=(entry_hold&& other) noexcept;
    entry_hold(const entry_hold&) = delete;
    entry_hold& operator=(const entry_hold&) = delete;
    ~entry_hold() { give_back(); }
    void give_back() noexcept;
    [[nodiscard]] explicit operator bool() const noexcept { return ledger_ != nullptr; }

private:
    friend class memory_ledger;
    entry_hold(memory_ledger& ledger, std::uint64_t bytes, bool standing)
        : ledger_(&ledger), bytes_(bytes), standing_(standing)
    {
    }
    memory_ledger* ledger_ = nullptr;
    std::uint64_t bytes_ = 0;
    bool standing_ = false;  // a worker's: held for the run, not counted as something read or decoded
};

// The memory one decoder is counted at, held from its admission until the lease ends. The lease ends on the
// thread that decoded: the stack its set-up made resident goes back first, so that what is given back is really
// free. An empty lease is a refusal.
class decoder_lease {
public:
    decoder_lease() = default;
    decoder_lease(decoder_lease&& other) noexcept
        : ledger_(std::exchange(other.ledger_, nullptr)), bytes_(other.bytes_)
    {
    }
    decoder_lease& operator=(decoder_lease&&) = delete;
    decoder_lease(const decoder_lease&) = delete;
    decoder_lease& operator=(const decoder_lease&) = delete;
    ~decoder_lease();
    [[nodiscard]] explicit operator bool() const noexcept { return ledger_ != nullptr; }

private:
    friend class memory_ledger;
    decoder_lease(memory_ledger& ledger, std::uint64_t bytes) : ledger_(&ledger), bytes_(bytes) {}
    memory_ledger* ledger_ = nullptr;
    std::uint64_t bytes_ = 0;
};

// A worker's buffer for one task, lent from the ledger's idle buffers and given back to them at its end.
class worker_buffer {
public:
    worker_buffer() = default;
    worker_buffer(worker_buffer&& other) noexcept;
    worker_buffer& operator=(worker_buffer&&) = delete;
    worker_buffer(const worker_buffer&) = delete;
    worker_buffer& operator=(const worker_buffer&) = delete;
    ~worker_buffer();

    // Storage of at least bytes, grown when it is smaller; null when it cannot be had.
    [[nodiscard]] char* reserve(std::size_t bytes);
    // Lets go of the storage itself, so that a retry alone starts from nothing.
    void drop() noexcept;

private:
    friend class memory_ledger;
    explicit worker_buffer(memory_ledger& ledger) : ledger_(&ledger) {}
    memory_ledger* ledger_ = nullptr;
    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_ = 0;
    bool returned_ = false;  // room was kept among the idle buffers to take it back
};

class memory_ledger {
public:
    explicit memory_ledger(std::uint64_t budget) : budget_(budget) {}
    memory_ledger(const memory_ledger&) = delete;
    memory_ledger& operator=(const memory_ledger&) = delete;
    // Every token must have given its bytes back by now (checked in debug builds): a token that outlives the
    // ledger would give them back to a ledger that is gone.
    ~memory_ledger();

    [[nodiscard]] std::uint64_t budget() const noexcept { return budget_; }
    // The bytes on account now.
    [[nodiscard]] std::uint64_t held_bytes() const;

    // An entry's or a tail's bytes, on account at once (the read has already taken them; a tail is bounded by the
    // pieces queued ahead).
    [[nodiscard]] entry_hold hold_entry(std::uint64_t bytes);
    // Memory held for the run whatever the budget (the music list's titles) or for a worker's life: the first
    // worker's is held whatever the budget (the budget is what one worker has); another's only where every
    // worker's memory stays within half of the budget and fits beside what is held (empty otherwise), so that
    // workers never crowd out what they decode. Neither counts as something read or decoded.
    [[nodiscard]] entry_hold hold_standing(std::uint64_t bytes);
    [[nodiscard]] entry_hold hold_another_worker(std::uint64_t bytes);
    // A decoder of bytes waits until it fits the budget beside what is held, or no other decoder is held; one
    // larger than the whole budget by itself is refused (an empty lease), and so is every one after close().
    [[nodiscard]] decoder_lease admit_decoder(std::uint64_t bytes);
    // An entry of bytes on account where it fits beside what is held, or nothing is held but the workers' own
    // memory (an entry larger than the budget is read alone); empty otherwise. The check and the hold are one
    // step, so that no decoder is admitted between them into the room the entry takes.
    [[nodiscard]] entry_hold try_hold(std::uint64_t bytes);
    // Wakes every decoder that waits; each is refused.
    void close();

    // A buffer for one task: an idle one when there is one. It never throws: the room to take the buffer back is
    // kept before it is lent (a buffer lent without it lets its storage go at its end).
    [[nodiscard]] worker_buffer lend_buffer() noexcept;
    // The idle buffers' storage goes back to the system.
    void drop_idle_buffers();

private:
    friend class entry_hold;
    friend class decoder_lease;
    friend class worker_buffer;
    void give_back(std::uint64_t bytes, bool decoder, bool standing = false);
    void take_back(std::unique_ptr<char[]> bytes, std::size_t capacity, bool returned) noexcept;

    const std::uint64_t budget_;

    // Guards the account: the bytes held, the workers' share of them and the decoders among them, and the close.
    mutable std::mutex account_mutex_;
    std::condition_variable room_;  // decoders wait for room in the budget
    std::uint64_t held_bytes_ = 0;
    std::uint64_t standing_bytes_ = 0;
    std::size_t decoders_held_ = 0;
    bool closed_ = false;

    // Guards the idle buffers and the count of those lent with room kept to take them back.
    std::mutex buffers_mutex_;
    std::size_t returnable_lent_ = 0;
    struct idle_buffer {
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
    };
    std::vector<idle_buffer> idle_buffers_;
};

}  // namespace kelvane
