// memory_ledger: the account under its own lock, the idle buffers under theirs.
#include "driver/conversion/memory_ledger.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "core/outcome.h"
#include "platform/memory_policy.h"
#include "platform/platform.h"

namespace kelvane {

// The test for self-assignment matters: without it, give_back() would empty this very hold before
// its ledger was read. The bytes held so far go back first, and other is left with a null ledger,
// so its destructor gives nothing back.
entry_hold& entry_hold::operator=(entry_hold&& other) noexcept
{
    if (this != &other) {
        give_back();
        ledger_ = std::exchange(other.ledger_, nullptr);
        bytes_ = other.bytes_;
        standing_ = other.standing_;
    }
    return *this;
}

// The ledger pointer is cleared as it is used, so a later call, or the destructor after an early
// return of the bytes, does nothing.
void entry_hold::give_back() noexcept
{
    if (ledger_ != nullptr) {
        std::exchange(ledger_, nullptr)->give_back(bytes_, false, standing_);
    }
}

decoder_lease::~decoder_lease()
{
    if (ledger_ != nullptr) {
        platform::discard_unused_stack();
        ledger_->give_back(bytes_, true);
    }
}

worker_buffer::worker_buffer(worker_buffer&& other) noexcept
    : ledger_(std::exchange(other.ledger_, nullptr)), bytes_(std::move(other.bytes_)),
      capacity_(std::exchange(other.capacity_, 0)), returned_(std::exchange(other.returned_, false))
{
}

worker_buffer::~worker_buffer()
{
    if (ledger_ != nullptr) {
        ledger_->take_back(std::move(bytes_), capacity_, returned_);
    }
}

// What the buffer held is not kept when it grows. A failed growth also frees the old storage and
// sets the capacity to 0, so a later smaller request allocates afresh.
char* worker_buffer::reserve(std::size_t bytes)
{
    if (capacity_ < bytes) {
        bytes_.reset(new (std::nothrow) char[bytes]);
        capacity_ = bytes_ ? bytes : 0;
    }
    return bytes_.get();
}

void worker_buffer::drop() noexcept
{
    bytes_.reset();
    capacity_ = 0;
}

memory_ledger::~memory_ledger()
{
    assert(held_bytes_ == 0 && decoders_held_ == 0 && returnable_lent_ == 0 && "a token outlived the ledger");
}

std::uint64_t memory_ledger::held_bytes() const
{
    const std::lock_guard lock(account_mutex_);
    return held_bytes_;
}

entry_hold memory_ledger::hold_entry(std::uint64_t bytes)
{
    const std::lock_guard lock(account_mutex_);
    held_bytes_ += bytes;
    return {*this, bytes, false};
}

entry_hold memory_ledger::hold_standing(std::uint64_t bytes)
{
    const std::lock_guard lock(account_mutex_);
    held_bytes_ += bytes;
    standing_bytes_ += bytes;
    return {*this, bytes, true};
}

entry_hold memory_ledger::hold_another_worker(std::uint64_t bytes)
{
    const std::lock_guard lock(account_mutex_);
    // held_bytes_ can exceed the budget, since hold_entry() checks nothing; testing that first
    // keeps the unsigned subtraction from wrapping.
    if (standing_bytes_ + bytes > workers_share(budget_) || held_bytes_ > budget_ || bytes > budget_ - held_bytes_) {
        return {};
    }
    held_bytes_ += bytes;
    standing_bytes_ += bytes;
    return {*this, bytes, true};
}

decoder_lease memory_ledger::admit_decoder(std::uint64_t bytes)
{
    std::unique_lock lock(account_mutex_);
    // With a budget of 100 and 70 held, a decoder of 40 waits while another decoder is held, but
    // enters once none is, taking the account to 110. The min makes the room 0 when more than the
    // budget is held.
    room_.wait(lock, [&] {
        return closed_ || decoders_held_ == 0 || bytes <= budget_ - std::min(budget_, held_bytes_);
    });
    if (closed_ || bytes > budget_) {
        return {};
    }
    held_bytes_ += bytes;
    ++decoders_held_;
    return {*this, bytes};
}

entry_hold memory_ledger::try_hold(std::uint64_t bytes)
{
    const std::lock_guard lock(account_mutex_);
    // Equal totals mean only standing bytes are held: with a budget of 100 and 20 standing, an
    // entry of 150 is taken, and the next is refused until bytes return.
    if (held_bytes_ != standing_bytes_ && (held_bytes_ > budget_ || bytes > budget_ - held_bytes_)) {
        return {};
    }
    held_bytes_ += bytes;
    return {*this, bytes, false};
}

void memory_ledger::close()
{
    const std::lock_guard lock(account_mutex_);
    closed_ = true;
    room_.notify_all();
}

void memory_ledger::give_back(std::uint64_t bytes, bool decoder, bool standing)
{
    const std::lock_guard lock(account_mutex_);
    held_bytes_ -= bytes;
    if (standing) {
        standing_bytes_ -= bytes;
    }
    if (decoder) {
        --decoders_held_;
    }
    // Waiting decoders differ in size, so all are woken: a single one might still not fit where
    // another would.
    room_.notify_all();
}

worker_buffer memory_ledger::lend_buffer() noexcept
{
    worker_buffer buffer(*this);
    const std::lock_guard lock(buffers_mutex_);
    // Without room to keep it, lent all the same: its storage goes back to the system at its end.
    if (or_no_memory([&] { return (idle_buffers_.reserve(idle_buffers_.size() + returnable_lent_ + 1), true); },
                     false)) {
        buffer.returned_ = true;
        ++returnable_lent_;
    }
    if (!idle_buffers_.empty()) {
        buffer.bytes_ = std::move(idle_buffers_.back().bytes);
        buffer.capacity_ = idle_buffers_.back().capacity;
        idle_buffers_.pop_back();
    }
    return buffer;
}

void memory_ledger::drop_idle_buffers()
{
    const std::lock_guard lock(buffers_mutex_);
    // clear() leaves the vector's capacity alone, so the places kept for lent buffers remain.
    idle_buffers_.clear();
}

void memory_ledger::take_back(std::unique_ptr<char[]> bytes, std::size_t capacity, bool returned) noexcept
{
    const std::lock_guard lock(buffers_mutex_);
    if (!returned) {
        return;  // bytes go back to the system
    }
    --returnable_lent_;
    // A buffer that never got storage, or dropped it, only gives up its place.
    if (bytes) {
        idle_buffers_.push_back({std::move(bytes), capacity});  // within the capacity kept at the lending
    }
}

}  // namespace kelvane
