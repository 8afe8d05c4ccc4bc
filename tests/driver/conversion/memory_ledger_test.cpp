// The memory ledger: tokens that give their bytes back however they leave, the decoders' admission against the
// budget, and the buffers lent from task to task.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "driver/conversion/memory_ledger.h"

namespace kelvane {
namespace {

// The check that an entry fits and its hold are one step: a refusal holds nothing.
TEST(memory_ledger_test, an_entry_is_held_where_it_fits_beside_what_is_held_or_alone)
{
    memory_ledger ledger(100);
    entry_hold first = ledger.try_hold(150);
    EXPECT_TRUE(first) << "nothing held: a larger entry is read alone";
    EXPECT_FALSE(ledger.try_hold(1)) << "one larger entry is held alone";
    EXPECT_EQ(ledger.held_bytes(), 150u) << "a refusal holds nothing";
    {
        entry_hold moved = std::move(first);
        first.give_back();  // an empty token gives nothing
        EXPECT_FALSE(ledger.try_hold(1));
    }
    EXPECT_EQ(ledger.held_bytes(), 0u) << "the moved token gave the bytes back as it left";
    entry_hold second = ledger.try_hold(60);
    EXPECT_TRUE(second);
    EXPECT_FALSE(ledger.try_hold(41)) << "the next entry's size counts before its read";
    entry_hold third = ledger.try_hold(40);
    EXPECT_TRUE(third) << "60 + 40 is the budget";
    third.give_back();
    second = ledger.hold_entry(70);
    EXPECT_EQ(ledger.held_bytes(), 70u) << "assigning over a token gives its bytes back";
    EXPECT_TRUE(ledger.try_hold(30));
    EXPECT_FALSE(ledger.try_hold(31));
}

// A worker's own memory is on account for its life: the first's whatever the budget, the others' only within half
// of the budget and beside what is held; it never counts as something read, so an entry may still be read alone.
TEST(memory_ledger_test, workers_memory_is_on_account_within_half_of_the_budget)
{
    memory_ledger ledger(100);
    const entry_hold first = ledger.hold_standing(30);
    EXPECT_TRUE(first);
    entry_hold second = ledger.hold_another_worker(20);
    EXPECT_TRUE(second) << "30 + 20 is half of the budget";
    EXPECT_FALSE(ledger.hold_another_worker(1)) << "past half of the budget";
    EXPECT_TRUE(ledger.try_hold(150)) << "nothing read is held: a larger entry is read alone";
    EXPECT_FALSE(ledger.admit_decoder(101)) << "larger than the whole budget";
    {
        const entry_hold entry = ledger.hold_entry(45);
        EXPECT_FALSE(ledger.try_hold(6)) << "the workers' memory counts beside what is read";
        second.give_back();
        const entry_hold more = ledger.hold_entry(15);
        EXPECT_FALSE(ledger.hold_another_worker(11)) << "not beside what is held";
        EXPECT_TRUE(ledger.hold_another_worker(10));
    }
    memory_ledger small(10);
    const entry_hold big_first = small.hold_standing(50);
    EXPECT_TRUE(big_first) << "the first worker is there whatever the budget";
}

TEST(memory_ledger_test, a_decoder_is_admitted_beside_what_fits_alone_beyond_it_and_never_past_the_budget)
{
    memory_ledger ledger(100);
    const entry_hold entries = ledger.hold_entry(90);
    {
        // 90 + 50 is past the budget, yet the lease is granted because no other decoder is held.
        // The scope ends the lease, which the admission of 100 further down depends on.
        const decoder_lease first = ledger.admit_decoder(50);
        EXPECT_TRUE(first) << "no other decoder is held: it goes beside the entries";
    }
    EXPECT_FALSE(ledger.admit_decoder(101)) << "larger than the whole budget";
    EXPECT_TRUE(ledger.admit_decoder(100));
}

TEST(memory_ledger_test, a_decoder_that_does_not_fit_waits_for_one_to_be_given_back)
{
    memory_ledger ledger(100);
    std::atomic<bool> first_given_back{false};
    std::atomic<bool> second_saw_it{false};
    // Held through a pointer so that the lease can be given back in mid-test, while the second
    // thread may be waiting.
    auto first = std::make_unique<decoder_lease>(ledger.admit_decoder(60));
    ASSERT_TRUE(*first);
    std::thread second([&] {
        // 60 + 60 is past the budget and another decoder is held, so this call blocks until the
        // first lease is gone.
        const decoder_lease lease = ledger.admit_decoder(60);
        second_saw_it = static_cast<bool>(lease) && first_given_back.load();
    });
    // The flag is set before the lease is given back. In the opposite order the second thread
    // could be admitted and read the flag while it is still false.
    first_given_back = true;
    first.reset();
    second.join();
    EXPECT_TRUE(second_saw_it.load());
}

TEST(memory_ledger_test, a_closed_ledger_refuses_the_decoders_that_wait)
{
    memory_ledger ledger(100);
    const decoder_lease first = ledger.admit_decoder(60);
    std::atomic<bool> refused{false};
    std::thread waiting([&] { refused = !ledger.admit_decoder(60); });
    // The first lease stays held to the end of the test, so only closing can end the wait; joining
    // before it would hang. The refusal is expected whether the thread asks before or after the
    // close.
    ledger.close();
    waiting.join();
    EXPECT_TRUE(refused.load());
}

TEST(memory_ledger_test, buffers_come_back_to_be_lent_again_until_the_idle_ones_are_dropped)
{
    memory_ledger ledger(100);
    char* storage = nullptr;
    {
        worker_buffer buffer = ledger.lend_buffer();
        // 4096 bytes are granted on a ledger of 100, so the budget does not limit what a lent
        // buffer reserves.
        storage = buffer.reserve(4096);
        ASSERT_NE(storage, nullptr);
        EXPECT_EQ(buffer.reserve(100), storage) << "a smaller request keeps the storage";
    }
    {
        // The first buffer went back to the ledger when its scope closed; only then is it idle and
        // can be lent again.
        worker_buffer again = ledger.lend_buffer();
        EXPECT_EQ(again.reserve(4096), storage) << "the idle buffer is lent again";
    }
    ledger.drop_idle_buffers();
    worker_buffer fresh = ledger.lend_buffer();
    // Dropping frees the storage but not the loan: the same buffer can reserve anew.
    fresh.drop();
    EXPECT_NE(fresh.reserve(16), nullptr);
}

}  // namespace
}  // namespace kelvane
