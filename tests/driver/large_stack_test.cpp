// large_stack_thread: the work runs on a stack of the size asked for, and join() waits for it to end;
// run_on_stack: work runs where a stack holds its need, and what it throws reaches the caller.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "driver/large_stack.h"

namespace kelvane {
namespace {

// Asks the running thread for its real attributes through a GNU extension. If that fails the
// result is 0, which falls short of the expected minimum and fails the test.
std::size_t current_stack_size()
{
    pthread_attr_t attributes;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
    }
    return size;
}

TEST(large_stack_test, runs_the_work_on_a_large_stack_and_join_waits_for_it)
{
    std::atomic<std::size_t> stack_size{0};
    large_stack_thread thread;
    std::string error;
    ASSERT_TRUE(thread.start([&] { stack_size = current_stack_size(); }, error)) << error;
    // Ownership moves while the work may still be running, so the join must work through the new
    // object. The load below relies on it, as the work writes to a local by reference.
    large_stack_thread moved = std::move(thread);
    moved.join();
    EXPECT_GE(stack_size.load(), large_stack_bytes);
}

TEST(large_stack_test, the_system_starter_starts_threads_that_destruction_joins)
{
    // Declared outside the block because both threads write to it until their destructors join
    // them at the closing brace.
    std::atomic<int> runs{0};
    {
        large_stack_thread first;
        large_stack_thread second;
        std::string error;
        ASSERT_TRUE(system_thread_starter().start(first, [&] { ++runs; }, error)) << error;
        ASSERT_TRUE(system_thread_starter().start(second, [&] { ++runs; }, error)) << error;
    }
    EXPECT_EQ(runs.load(), 2);
}

// Each row: the stack a work needs, the caller's own stack, whether the work runs on the caller's thread.
TEST(large_stack_test, work_runs_on_the_callers_stack_where_it_holds_the_need_and_on_one_of_its_own_elsewhere)
{
    struct row {
        std::size_t need;
        std::size_t own;
        bool on_caller;
    };
    constexpr std::size_t mib = std::size_t{1} << 20;
    const row rows[] = {
        {mib, worker_stack_bytes, true},
        {worker_stack_bytes, worker_stack_bytes, true},
        {worker_stack_bytes + 4096, worker_stack_bytes, false},
        {stack_for(200 * mib), worker_stack_bytes, false},
        {large_stack_bytes, worker_stack_bytes, false},
    };
    for (const row& r : rows) {
        const std::thread::id caller = std::this_thread::get_id();
        std::thread::id ran_on;
        std::size_t stack_size = 0;
        auto work = [&] {
            ran_on = std::this_thread::get_id();
            stack_size = current_stack_size();
        };
        ASSERT_TRUE(run_on_stack(r.need, r.own, work)) << r.need;
        EXPECT_EQ(ran_on == caller, r.on_caller) << r.need;
        if (!r.on_caller) {
            EXPECT_GE(stack_size, r.need) << r.need;
        }
    }
}

TEST(large_stack_test, what_work_on_a_stack_of_its_own_throws_reaches_the_caller)
{
    auto work = [] { throw std::length_error("deep"); };
    EXPECT_THROW((void)run_on_stack(worker_stack_bytes * 2, worker_stack_bytes, work), std::length_error);
}

// The stack a stream's set-up needs, with its margin, never past the large stack, which holds the deepest.
TEST(large_stack_test, a_streams_stack_holds_its_need_and_a_margin_within_the_large_stack)
{
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    EXPECT_EQ(stack_for(0), stack_margin_bytes);
    EXPECT_EQ(stack_for(4 * mib), 4 * mib + mib + stack_margin_bytes);
    // 2^24 - 1 codewords at 12 bytes each, and the estimate's fixed part: the deepest a header can state.
    EXPECT_LT(stack_for(12 * ((std::uint64_t{1} << 24) - 1) + (128 << 10)), large_stack_bytes);
    EXPECT_EQ(stack_for(large_stack_bytes), large_stack_bytes);
    EXPECT_EQ(stack_for(UINT64_MAX / 2), large_stack_bytes);
}

}  // namespace
}  // namespace kelvane
